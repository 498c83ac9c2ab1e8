// Decoding the build log: one JSON document read event by event, so that a repeated
// member's last occurrence counts and no tree is built.
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/launch.h"
#include "service/release.h"
#include "service/statement.h"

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

/* A member's value as the number members take it: id keeps the low 32 bits of any
   number, bytes only a number written as a whole from 1 to 2^63 - 1 (0 for anything else). */
struct NumberValue {
    int32_t low32;
    int64_t whole;
};

constexpr NumberValue NoNumber{0, 0};

/* A whole number as bytes takes it: 0 unless from 1 to 2^63 - 1. */
int64_t PositiveWhole(uint64_t value) {
    return value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(value) : 0;
}

// Receives the reader's events and keeps the members of the root object only.
class BuildLogReader {
public:
    BuildLog log{0, {}, {}, 0, {}, {}};
    bool rootIsObject = false;
    bool badSha256 = false;     // the last sha256 member is not 64 hexadecimal digits
    bool badSignature = false;  // the last signature member is not the base64 text of 64 bytes

    bool null() { return Take(NoNumber, nullptr); }
    bool boolean(bool value) { return Take({value ? 1 : 0, 0}, nullptr); }
    bool number_integer(Json::number_integer_t value) {
        // The reader gives this event for negative numbers only; none is a size.
        return Take({Low32(static_cast<uint64_t>(value)), 0}, nullptr);
    }
    bool number_unsigned(Json::number_unsigned_t value) { return Take({Low32(value), PositiveWhole(value)}, nullptr); }
    bool number_float(Json::number_float_t value, const Json::string_t& written) {
        // The reader gives a double for an integer too wide for 64 bits too: no size either.
        const bool integer = written.find_first_of(".eE") == std::string::npos;
        return Take({integer ? WideIntegerLow32(written) : FractionLow32(value), 0}, nullptr);
    }
    bool string(Json::string_t& value) { return Take(NoNumber, &value); }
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
    std::string key_;    // name of the root object's member being read

    /* Stores a value of the root member key_, replacing any earlier occurrence: number
       is what id and bytes take, text what version and url take (nullptr when the
       value is not a string, which leaves them empty). */
    bool Take(NumberValue number, Json::string_t* text) {
        if (!rootIsObject || depth_ != 1) return true;
        if (key_ == "id") log.id = number.low32;
        if (key_ == "bytes") log.bytes = number.whole;
        if (key_ == "version") log.version = text != nullptr ? std::move(*text) : std::string();
        if (key_ == "url") log.url = text != nullptr ? std::move(*text) : std::string();
        if (key_ == "sha256") {
            log.sha256.clear();
            badSha256 = text == nullptr || !ReadSha256Text(*text, &log.sha256);
        }
        if (key_ == "signature") {
            log.signature.clear();
            badSignature = text == nullptr || !ReadSignatureText(*text, &log.signature);
        }
        return true;
    }

    bool Open(bool object) {
        if (depth_ == 0) rootIsObject = object;
        Take(NoNumber, nullptr);  // an object or array as a member's value
        ++depth_;
        return true;
    }

    bool Close() {
        --depth_;
        return true;
    }
};

/* Why a decoded record cannot be used, or nullptr when it can. */
const char* RecordFault(const BuildLogReader& reader) {
    const BuildLog& log = reader.log;
    if (reader.badSha256) return "sha256 not 64 hexadecimal digits";
    if (reader.badSignature) return "signature not the base64 text of 64 bytes";
    const double version = VersionValue(log.version);
    if (!std::isfinite(version) || !(version > 0)) return "version not a text holding a number above 0";
    if (log.url.empty()) return "url missing or empty";
    if (log.bytes <= 0) return "bytes not a whole number from 1 to 2^63 - 1";
    return nullptr;
}

}  // namespace

BuildLog DecodeBuildLog(std::string_view text, const char** fault) {
    BuildLogReader reader;
    // The reader would take a NUL byte for the end of the text; JSON has no place for one.
    // strict: only white space may follow the root value.
    const bool valid = text.find('\0') == std::string_view::npos &&
                       Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json, true);
    const char* why = !valid                ? "not a JSON document"
                      : !reader.rootIsObject ? "root not an object"
                                             : RecordFault(reader);
    if (fault != nullptr) *fault = why;
    if (!valid || !reader.rootIsObject) return BuildLog{0, {}, {}, 0, {}, {}};
    return reader.log;
}
