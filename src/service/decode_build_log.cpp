// Decoding the build log: one JSON document read event by event, so that a repeated
// member's last occurrence counts and no tree is built.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "service/release.h"

namespace {

using Json = nlohmann::json;

/* The low 32 bits of an integer, as a signed value. */
int32_t Low32(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

/* A number written without fraction or exponent that does not fit 64 bits: its value
   modulo 2^64, exactly as a 64-bit integer keeps it, taken from its digits. */
int32_t WideIntegerLow32(const std::string& digits) {
    uint64_t value = 0;  // unsigned: wraps modulo 2^64 by definition
    for (const char c : digits) {
        if (c >= '0' && c <= '9') value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!digits.empty() && digits[0] == '-') value = 0 - value;
    return Low32(value);
}

/* A number with fraction or exponent: truncated toward zero, then its low 32 bits.
   Beyond the 64-bit range the truncated value is taken modulo 2^32 (exact for a
   double), which is the same as the low bits of the value modulo 2^64. The reader
   rejects a number beyond a double's range (RFC 8259 lets a reader limit the range),
   so value is finite here. */
int32_t FractionLow32(double value) {
    const double wrapped = std::fmod(std::trunc(value), 4294967296.0);  // |wrapped| < 2^32
    return Low32(static_cast<uint64_t>(static_cast<int64_t>(wrapped)));
}

// Receives the reader's events and keeps the members of the root object only.
class BuildLogReader {
public:
    BuildLog log{0, {}, {}, 0};

    bool null() { return Take(0, nullptr); }
    bool boolean(bool value) { return Take(value ? 1 : 0, nullptr); }
    bool number_integer(Json::number_integer_t value) { return Take(Low32(static_cast<uint64_t>(value)), nullptr); }
    bool number_unsigned(Json::number_unsigned_t value) { return Take(Low32(value), nullptr); }
    bool number_float(Json::number_float_t value, const Json::string_t& written) {
        // The reader gives a double for an integer too wide for 64 bits too.
        const bool integer = written.find_first_of(".eE") == std::string::npos;
        return Take(integer ? WideIntegerLow32(written) : FractionLow32(value), nullptr);
    }
    bool string(Json::string_t& value) { return Take(0, &value); }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return Open(true); }
    bool start_array(std::size_t) { return Open(false); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(Json::string_t& name) {
        if (depth_ == 1) key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    int64_t depth_ = 0;  // objects and arrays open around the current event
    bool rootIsObject_ = false;
    std::string key_;  // name of the root object's member being read

    /* Stores a value of the root member key_, replacing any earlier occurrence: number
       is what id and bytes take, text what version and url take (nullptr when the
       value is not a string, which leaves them empty). */
    bool Take(int32_t number, Json::string_t* text) {
        if (!rootIsObject_ || depth_ != 1) return true;
        if (key_ == "id") log.id = number;
        if (key_ == "bytes") log.bytes = number;
        if (key_ == "version") log.version = text != nullptr ? std::move(*text) : std::string();
        if (key_ == "url") log.url = text != nullptr ? std::move(*text) : std::string();
        return true;
    }

    bool Open(bool object) {
        if (depth_ == 0) rootIsObject_ = object;
        Take(0, nullptr);  // an object or array as a member's value
        ++depth_;
        return true;
    }

    bool Close() {
        --depth_;
        return true;
    }
};

}  // namespace

BuildLog DecodeBuildLog(std::string_view text, bool* isDocument) {
    BuildLogReader reader;
    // The reader would take a NUL byte for the end of the text; JSON has no place for one.
    // strict: only white space may follow the root value.
    const bool valid = text.find('\0') == std::string_view::npos &&
                       Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, true);
    if (isDocument != nullptr) *isDocument = valid;
    if (!valid) return BuildLog{0, {}, {}, 0};
    return reader.log;
}
