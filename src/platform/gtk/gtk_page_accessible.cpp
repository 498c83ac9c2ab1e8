// The web view sits in a box whose accessible is the page's text. WebKit puts the page's
// document under two objects of its web process that it never marks showing or visible,
// so a screen reader's flat review stops above the document, and its say-all, started
// where Tab puts the focus (the view), finds no text there. The box's accessible answers
// as a document of its own: the page's visible text, one line per block, focused while the
// view holds the focus, which say-all, flat review and where-am-I read.
#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <string>

#include "platform/gtk/gtk_backend.h"
#include "platform/page_text.h"

namespace {

constexpr char pageTextKey[] = "talven-page-text";  // the text, a std::string owned by the accessible
constexpr char caretKey[] = "talven-page-caret";    // the reading position, in characters
constexpr int lineHeight = 20;  // a line's height in the extents given for it, in pixels

const std::string& TextOf(AtkText* text) {
    static const std::string none;
    const auto* held = static_cast<const std::string*>(g_object_get_data(G_OBJECT(text), pageTextKey));
    return held != nullptr ? *held : none;
}

/* The number of characters (code points) of the text. */
gint CharacterCount(const std::string& text) {
    return static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

/* The byte position of a character offset, clamped to the text. */
size_t BytePosition(const std::string& text, gint offset) {
    offset = std::clamp(offset, 0, CharacterCount(text));
    return static_cast<size_t>(g_utf8_offset_to_pointer(text.c_str(), offset) - text.c_str());
}

/* The characters from start up to end (-1: to the end), newly allocated. */
gchar* CharactersBetween(const std::string& text, gint start, gint end) {
    const gint count = CharacterCount(text);
    if (end < 0 || end > count) end = count;
    start = std::clamp(start, 0, end);
    const size_t from = BytePosition(text, start);
    return g_strndup(text.c_str() + from, BytePosition(text, end) - from);
}

gchar* GetText(AtkText* text, gint start, gint end) {
    return CharactersBetween(TextOf(text), start, end);
}

gint GetCharacterCount(AtkText* text) {
    return CharacterCount(TextOf(text));
}

gunichar GetCharacterAtOffset(AtkText* text, gint offset) {
    const std::string& held = TextOf(text);
    if (offset < 0 || offset >= CharacterCount(held)) return 0;
    return g_utf8_get_char(held.c_str() + BytePosition(held, offset));
}

gint GetCaretOffset(AtkText* text) {
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(text), caretKey));
}

gboolean SetCaretOffset(AtkText* text, gint offset) {
    if (offset < 0 || offset > GetCharacterCount(text)) return FALSE;
    g_object_set_data(G_OBJECT(text), caretKey, GINT_TO_POINTER(offset));
    return TRUE;
}

/* Whether the character at offset ends the unit: a line break ends a line (and, for
   reading, a sentence: a block of the page), white space a word. */
bool EndsUnit(gunichar character, AtkTextBoundary boundary) {
    switch (boundary) {
    case ATK_TEXT_BOUNDARY_CHAR:
        return true;
    case ATK_TEXT_BOUNDARY_WORD_START:
    case ATK_TEXT_BOUNDARY_WORD_END:
        return character == ' ' || character == '\n';
    default:
        return character == '\n';
    }
}

/* The unit (character, word, or line and sentence alike) that holds offset, with the
   break that ends it; an offset at or after the end gives the empty text there. */
gchar* GetTextAtOffset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* startOffset, gint* endOffset) {
    const std::string& held = TextOf(text);
    const gint count = CharacterCount(held);
    if (offset < 0 || offset >= count) {
        *startOffset = *endOffset = count;
        return g_strdup("");
    }
    gint start = offset;
    while (boundary != ATK_TEXT_BOUNDARY_CHAR && start > 0 &&
           !EndsUnit(GetCharacterAtOffset(text, start - 1), boundary)) {
        --start;
    }
    gint end = offset;
    while (end < count && !EndsUnit(GetCharacterAtOffset(text, end), boundary)) ++end;
    if (end < count) ++end;  // the break belongs to the unit it ends
    *startOffset = start;
    *endOffset = end;
    return CharactersBetween(held, start, end);
}

/* The line a character lies on: the number of line breaks before it. */
gint LineOf(const std::string& text, gint offset) {
    const size_t end = BytePosition(text, offset);
    return static_cast<gint>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

/* A line's place inside the view: the view's width, lineHeight tall, one below the other
   from its top, the lines below its bottom at its last row. */
AtkTextRectangle LineExtents(AtkText* text, gint offset, AtkCoordType coordinates) {
    AtkTextRectangle box{0, 0, 0, 0};
    atk_component_get_extents(ATK_COMPONENT(text), &box.x, &box.y, &box.width, &box.height, coordinates);
    const gint rows = std::max(box.height / lineHeight, 1);
    box.y += std::min(LineOf(TextOf(text), offset), rows - 1) * lineHeight;
    box.height = std::min(box.height, lineHeight);
    return box;
}

void GetCharacterExtents(AtkText* text, gint offset, gint* x, gint* y, gint* width, gint* height,
                         AtkCoordType coordinates) {
    const AtkTextRectangle box = LineExtents(text, offset, coordinates);
    *x = box.x;
    *y = box.y;
    *width = box.width;
    *height = box.height;
}

void GetRangeExtents(AtkText* text, gint start, gint, AtkCoordType coordinates, AtkTextRectangle* rectangle) {
    *rectangle = LineExtents(text, start, coordinates);
}

gint GetOffsetAtPoint(AtkText*, gint, gint, AtkCoordType) {
    return -1;
}

gint GetSelectionCount(AtkText*) {
    return 0;
}

gchar* GetSelection(AtkText*, gint, gint* startOffset, gint* endOffset) {
    *startOffset = *endOffset = 0;
    return nullptr;
}

AtkAttributeSet* GetRunAttributes(AtkText* text, gint, gint* startOffset, gint* endOffset) {
    *startOffset = 0;
    *endOffset = GetCharacterCount(text);
    return nullptr;
}

void InitialiseText(gpointer interface, gpointer) {
    auto* text = static_cast<AtkTextIface*>(interface);
    text->get_text = GetText;
    text->get_character_count = GetCharacterCount;
    text->get_character_at_offset = GetCharacterAtOffset;
    text->get_caret_offset = GetCaretOffset;
    text->set_caret_offset = SetCaretOffset;
    text->get_text_at_offset = GetTextAtOffset;
    text->get_character_extents = GetCharacterExtents;
    text->get_range_extents = GetRangeExtents;
    text->get_offset_at_point = GetOffsetAtPoint;
    text->get_n_selections = GetSelectionCount;
    text->get_selection = GetSelection;
    text->get_run_attributes = GetRunAttributes;
}

void DeleteText(gpointer text) {
    delete static_cast<std::string*>(text);
}

// The box's accessible: a container (the view's accessible is its child) that is a text.
struct PageAccessible {
    GtkContainerAccessible parent;
};
struct PageAccessibleClass {
    GtkContainerAccessibleClass parentClass;
};
GType page_accessible_get_type();
G_DEFINE_TYPE_WITH_CODE(PageAccessible, page_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, InitialiseText))

/* The box's states, with the focus of the view inside it: the page is where the player is. */
AtkStateSet* PageStates(AtkObject* accessible) {
    AtkStateSet* states = ATK_OBJECT_CLASS(page_accessible_parent_class)->ref_state_set(accessible);
    GtkWidget* box = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
    GtkWidget* view = box != nullptr ? gtk_bin_get_child(GTK_BIN(box)) : nullptr;
    if (view != nullptr && gtk_widget_has_focus(view)) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    return states;
}

void page_accessible_init(PageAccessible*) {}

void page_accessible_class_init(PageAccessibleClass* type) {
    ATK_OBJECT_CLASS(type)->ref_state_set = PageStates;
}

// The box: an event box without a window of its own, whose accessible is the page's text.
struct PageBox {
    GtkEventBox parent;
};
struct PageBoxClass {
    GtkEventBoxClass parentClass;
};
GType page_box_get_type();
G_DEFINE_TYPE(PageBox, page_box, GTK_TYPE_EVENT_BOX)

void page_box_init(PageBox*) {}

void page_box_class_init(PageBoxClass* type) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(type), page_accessible_get_type());
}

/* Says that the page has the focus, or has lost it, once the view's own change is told:
   a screen reader follows the last object that said it took the focus. */
gboolean TellPageFocus(gpointer box) {
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(box));
    atk_object_notify_state_change(gtk_widget_get_accessible(GTK_WIDGET(box)), ATK_STATE_FOCUSED,
                                   view != nullptr && gtk_widget_has_focus(view));
    g_object_unref(box);
    return G_SOURCE_REMOVE;
}

gboolean OnViewFocusChange(GtkWidget*, GdkEvent*, gpointer box) {
    g_idle_add_full(G_PRIORITY_LOW, TellPageFocus, g_object_ref(box), nullptr);
    return FALSE;
}

}  // namespace

GtkWidget* NewPageBox(GtkWidget* view, std::string_view name) {
    GtkWidget* box = GTK_WIDGET(g_object_new(page_box_get_type(), nullptr));
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_container_add(GTK_CONTAINER(box), view);
    AtkObject* accessible = gtk_widget_get_accessible(box);
    atk_object_set_role(accessible, ATK_ROLE_DOCUMENT_FRAME);
    atk_object_set_name(accessible, std::string(name).c_str());
    for (const char* signal : {"focus-in-event", "focus-out-event"}) {
        g_signal_connect(view, signal, G_CALLBACK(OnViewFocusChange), box);
    }
    GivePageText(box, "");
    return box;
}

void GivePageText(GtkWidget* box, std::string_view html) {
    AtkObject* accessible = gtk_widget_get_accessible(box);
    g_object_set_data_full(G_OBJECT(accessible), pageTextKey, new std::string(PageText(html)), DeleteText);
    g_object_set_data(G_OBJECT(accessible), caretKey, GINT_TO_POINTER(0));
}
