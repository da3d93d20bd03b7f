// The snapshot's JSON form. The text is parsed by nlohmann/json's event (SAX) parser, which
// keeps no recursion of its own; our handler builds a small tree and enforces, while parsing,
// a nesting cap, unique keys in each object and well-formed UTF-8 in every string, so hostile
// input ("[[[[..." over 4 MiB, a million keys) costs bounded work and memory. The tree is then
// read through the keys of each object's table.

#include "trust/TrustSnapshot.hpp"
#include "trust/TrustSnapshotError.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>
#include <variant>

namespace tesk {

namespace {

// Deeper than any valid snapshot (criteria are refused by the path guard long before this).
constexpr std::size_t maximumJsonNesting = 512;
// The criteria path guard: object keys and array positions from the root.
constexpr std::size_t maximumCriteriaPathLength = 64;

struct JsonMember;

struct JsonNode {
    using Array = std::vector<JsonNode>;
    using Object = std::vector<JsonMember>;
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> value;
};

struct JsonMember {
    std::string key;
    JsonNode node;
};

// True when the bytes are UTF-8 of Unicode scalars (no surrogates, no overlong forms).
bool isWellFormedUtf8(std::string_view text) {
    std::size_t i = 0;
    const auto n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned lowest = 0x80;
        unsigned highest = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) {
                lowest = 0xA0;
            } else if (c == 0xED) {
                highest = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) {
                lowest = 0x90;
            } else if (c == 0xF4) {
                highest = 0x8F;
            }
        } else {
            return false;
        }
        if (n - i < length) {
            return false;
        }
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < lowest || second > highest) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return add(JsonNode{std::monostate{}}); }
    bool boolean(bool value) { return add(JsonNode{value}); }
    bool number_integer(json::number_integer_t value) { return add(JsonNode{static_cast<std::int64_t>(value)}); }
    bool number_unsigned(json::number_unsigned_t value) { return add(JsonNode{static_cast<std::uint64_t>(value)}); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(JsonNode{value}); }
    bool string(json::string_t& value) {
        if (!isWellFormedUtf8(value)) {
            return fail("string is not UTF-8 of Unicode scalars");
        }
        return add(JsonNode{std::move(value)});
    }
    bool binary(json::binary_t&) { return fail("binary value"); }
    bool start_object(std::size_t) { return open(JsonNode{JsonNode::Object{}}); }
    bool key(json::string_t& key) {
        if (!isWellFormedUtf8(key)) {
            return fail("key is not UTF-8 of Unicode scalars");
        }
        auto& frame = frames_.back();
        if (!frame.keys.insert(key).second) {
            return fail("duplicate key: " + key);
        }
        frame.pendingKey = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonNode{JsonNode::Array{}}); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return fail(error.what());
    }

    std::optional<JsonNode> takeRoot() { return std::move(root_); }
    const std::string& failure() const { return failure_; }

private:
    struct Frame {
        JsonNode node;
        std::string pendingKey;
        std::unordered_set<std::string> keys;
    };

    bool fail(std::string description) {
        if (failure_.empty()) {
            failure_ = std::move(description);
        }
        return false;
    }

    bool add(JsonNode node) {
        if (frames_.empty()) {
            root_ = std::move(node);
            return true;
        }
        auto& frame = frames_.back();
        if (auto* array = std::get_if<JsonNode::Array>(&frame.node.value)) {
            array->push_back(std::move(node));
        } else {
            std::get<JsonNode::Object>(frame.node.value).push_back({std::move(frame.pendingKey), std::move(node)});
        }
        return true;
    }

    bool open(JsonNode node) {
        if (frames_.size() >= maximumJsonNesting) {
            return fail("nesting deeper than " + std::to_string(maximumJsonNesting));
        }
        frames_.push_back({std::move(node), {}, {}});
        return true;
    }

    bool close() {
        auto node = std::move(frames_.back().node);
        frames_.pop_back();
        return add(std::move(node));
    }

    std::vector<Frame> frames_;
    std::optional<JsonNode> root_;
    std::string failure_;
};

using Kind = TrustSnapshotDecodingError::Kind;

// Reads the tree through the keys of each object's table, tracking the path for diagnosis and
// for the criteria guard.
class Reader {
public:
    [[noreturn]] void fail(Kind kind, std::string description) const {
        throw TrustSnapshotDecodingError(kind, pathText(), std::move(description));
    }

    std::string pathText() const {
        std::string text;
        for (const auto& component : path_) {
            if (!text.empty() && component.front() != '[') {
                text.push_back('.');
            }
            text += component;
        }
        return text.empty() ? "(root)" : text;
    }

    const JsonNode::Object& object(const JsonNode& node) const {
        const auto* object = std::get_if<JsonNode::Object>(&node.value);
        if (object == nullptr) {
            fail(std::holds_alternative<std::monostate>(node.value) ? Kind::valueNotFound : Kind::typeMismatch,
                 "expected an object");
        }
        return *object;
    }

    static const JsonNode* find(const JsonNode::Object& object, std::string_view key) {
        for (const auto& member : object) {
            if (member.key == key) {
                return &member.node;
            }
        }
        return nullptr;
    }

    // Runs `read` on the value of a required key, with the key on the path.
    template <typename F>
    auto required(const JsonNode::Object& object, std::string_view key, F&& read) {
        const auto* node = find(object, key);
        if (node == nullptr) {
            fail(Kind::keyNotFound, "missing key " + std::string(key));
        }
        path_.emplace_back(key);
        auto value = read(*node);
        path_.pop_back();
        return value;
    }

    // Absent when the key is missing or (with nullMeansAbsent) null.
    template <typename F>
    auto optional(const JsonNode::Object& object, std::string_view key, bool nullMeansAbsent, F&& read)
        -> std::optional<decltype(read(std::declval<const JsonNode&>()))> {
        const auto* node = find(object, key);
        if (node == nullptr || (nullMeansAbsent && std::holds_alternative<std::monostate>(node->value))) {
            return std::nullopt;
        }
        path_.emplace_back(key);
        auto value = read(*node);
        path_.pop_back();
        return value;
    }

    template <typename F>
    auto array(const JsonNode& node, F&& read) {
        const auto* array = std::get_if<JsonNode::Array>(&node.value);
        if (array == nullptr) {
            fail(std::holds_alternative<std::monostate>(node.value) ? Kind::valueNotFound : Kind::typeMismatch,
                 "expected an array");
        }
        std::vector<decltype(read(std::declval<const JsonNode&>()))> values;
        values.reserve(array->size());
        for (std::size_t i = 0; i < array->size(); ++i) {
            path_.push_back("[" + std::to_string(i) + "]");
            values.push_back(read((*array)[i]));
            path_.pop_back();
        }
        return values;
    }

    std::string string(const JsonNode& node) const {
        const auto* text = std::get_if<std::string>(&node.value);
        if (text == nullptr) {
            fail(std::holds_alternative<std::monostate>(node.value) ? Kind::valueNotFound : Kind::typeMismatch,
                 "expected a string");
        }
        return *text;
    }

    bool boolean(const JsonNode& node) const {
        const auto* value = std::get_if<bool>(&node.value);
        if (value == nullptr) {
            fail(std::holds_alternative<std::monostate>(node.value) ? Kind::valueNotFound : Kind::typeMismatch,
                 "expected a boolean");
        }
        return *value;
    }

    // A whole number within 0..maximum. A number written with a fraction or exponent counts
    // when its value is whole and exactly representable (at most 2^53).
    std::uint64_t unsignedInteger(const JsonNode& node, std::uint64_t maximum) const {
        if (const auto* value = std::get_if<std::uint64_t>(&node.value)) {
            if (*value > maximum) {
                fail(Kind::dataCorrupted, "number out of range");
            }
            return *value;
        }
        if (const auto* value = std::get_if<std::int64_t>(&node.value)) {
            // "-0" arrives as a signed zero.
            if (*value < 0 || static_cast<std::uint64_t>(*value) > maximum) {
                fail(Kind::dataCorrupted, "number out of range");
            }
            return static_cast<std::uint64_t>(*value);
        }
        if (const auto* value = std::get_if<double>(&node.value)) {
            constexpr double exactLimit = 9007199254740992.0;
            if (!std::isfinite(*value) || std::trunc(*value) != *value) {
                fail(Kind::dataCorrupted, "not a whole number");
            }
            if (*value < 0 || *value > exactLimit || static_cast<std::uint64_t>(*value) > maximum) {
                fail(Kind::dataCorrupted, "number out of range");
            }
            return static_cast<std::uint64_t>(*value);
        }
        fail(std::holds_alternative<std::monostate>(node.value) ? Kind::valueNotFound : Kind::typeMismatch,
             "expected a number");
    }

    TrustInstant instant(const JsonNode& node) const {
        const auto text = string(node);
        const auto parsed = TrustInstant::parse(text);
        if (!parsed) {
            fail(Kind::dataCorrupted, "not a whole-second UTC instant: " + text);
        }
        return *parsed;
    }

    TrustBytes hex(const JsonNode& node) const {
        const auto text = string(node);
        // Hex digits by scalar; the full-width forms count as the same digits.
        std::vector<int> nibbles;
        std::size_t i = 0;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            int nibble = -1;
            if (c < 0x80) {
                nibble = asciiHexValue(static_cast<char>(c));
                ++i;
            } else if (c == 0xEF && i + 2 < text.size()) {
                // U+FF10..U+FF19, U+FF21..U+FF26, U+FF41..U+FF46 are EF BC 90..99, EF BC A1..A6,
                // EF BD 81..86.
                const auto b1 = static_cast<unsigned char>(text[i + 1]);
                const auto b2 = static_cast<unsigned char>(text[i + 2]);
                if (b1 == 0xBC && b2 >= 0x90 && b2 <= 0x99) {
                    nibble = b2 - 0x90;
                } else if (b1 == 0xBC && b2 >= 0xA1 && b2 <= 0xA6) {
                    nibble = 10 + b2 - 0xA1;
                } else if (b1 == 0xBD && b2 >= 0x81 && b2 <= 0x86) {
                    nibble = 10 + b2 - 0x81;
                }
                i += 3;
            } else {
                // Any other scalar: skip it whole so that odd length is still judged by scalars.
                i += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            }
            nibbles.push_back(nibble);
        }
        if (nibbles.size() % 2 != 0) {
            fail(Kind::dataCorrupted, "not hexadecimal");
        }
        TrustBytes bytes;
        bytes.reserve(nibbles.size() / 2);
        for (std::size_t k = 0; k < nibbles.size(); k += 2) {
            if (nibbles[k] < 0 || nibbles[k + 1] < 0) {
                fail(Kind::dataCorrupted, "not hexadecimal");
            }
            bytes.push_back(static_cast<std::uint8_t>(nibbles[k] * 16 + nibbles[k + 1]));
        }
        return bytes;
    }

    template <typename E>
    E enumeration(const JsonNode& node, std::string_view prefix) const {
        const auto text = string(node);
        const auto value = fromRawValue<E>(text);
        if (!value) {
            fail(Kind::dataCorrupted, std::string(prefix) + text);
        }
        return *value;
    }

    TrustCriteriaList criteria(const JsonNode& node) {
        if (path_.size() > maximumCriteriaPathLength) {
            throw TrustSnapshotError(TrustSnapshotErrorReason::limitExceeded);
        }
        const auto& o = object(node);
        TrustCriteriaList list{
            .assertion = required(o, "assertion",
                                  [&](const JsonNode& n) {
                                      return enumeration<TrustCriteriaList::Assertion>(n, "unknown assertion: ");
                                  }),
            .policySets = required(o, "policySets",
                                   [&](const JsonNode& n) {
                                       return array(n, [&](const JsonNode& set) {
                                           return array(set, [&](const JsonNode& oid) { return string(oid); });
                                       });
                                   }),
            .keyUsages = required(o, "keyUsages",
                                  [&](const JsonNode& n) {
                                      return array(n, [&](const JsonNode& usage) {
                                          const auto& u = object(usage);
                                          return TrustKeyUsageBit{
                                              .bit = static_cast<std::uint8_t>(required(
                                                  u, "bit", [&](const JsonNode& b) { return unsignedInteger(b, 255); })),
                                              .required =
                                                  required(u, "required", [&](const JsonNode& b) { return boolean(b); }),
                                          };
                                      });
                                  }),
            .subLists = {},
        };
        list.subLists = required(o, "subLists", [&](const JsonNode& n) {
            return array(n, [&](const JsonNode& sub) { return criteria(sub); });
        });
        return list;
    }

    TrustSnapshotPayload payload(const JsonNode& root) {
        const auto& o = object(root);
        const auto formatVersion =
            required(o, "formatVersion", [&](const JsonNode& n) { return unsignedInteger(n, 0xFFFF); });
        if (formatVersion != 1) {
            throw TrustSnapshotError(TrustSnapshotErrorReason::unsupportedFormatVersion);
        }
        auto text = [&](const JsonNode& n) { return string(n); };
        auto when = [&](const JsonNode& n) { return instant(n); };
        auto digest = [&](const JsonNode& n) { return hex(n); };
        auto u64 = [&](const JsonNode& n) { return unsignedInteger(n, std::numeric_limits<std::uint64_t>::max()); };
        const auto snapshotVersion = required(o, "snapshotVersion", u64);
        auto issuer = required(o, "issuer", text);
        auto policyVersion = required(o, "policyVersion", text);
        const auto generatedAt = required(o, "generatedAt", when);
        const auto validFrom = required(o, "validFrom", when);
        const auto validUntil = required(o, "validUntil", when);
        auto sources = required(o, "sources", [&](const JsonNode& n) {
            return array(n, [&](const JsonNode& s) {
                const auto& so = object(s);
                const auto role = required(so, "role", [&](const JsonNode& r) {
                    return enumeration<TrustSnapshotSource::Role>(r, "unknown role: ");
                });
                auto territory = required(so, "territory", text);
                auto uri = required(so, "uri", text);
                const auto sequenceNumber = required(so, "sequenceNumber", u64);
                const auto issuedAt = required(so, "issuedAt", when);
                const auto nextUpdate = required(so, "nextUpdate", when);
                auto sha256 = required(so, "sha256", digest);
                return TrustSnapshotSource{role,     std::move(territory), std::move(uri), sequenceNumber,
                                           issuedAt, nextUpdate,           std::move(sha256)};
            });
        });
        auto services = required(o, "services", [&](const JsonNode& n) {
            return array(n, [&](const JsonNode& s) { return service(s); });
        });
        return TrustSnapshotPayload{snapshotVersion, std::move(issuer), std::move(policyVersion), generatedAt,
                                    validFrom,       validUntil,        std::move(sources),       std::move(services)};
    }

private:
    static int asciiHexValue(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    TrustService service(const JsonNode& node) {
        const auto& o = object(node);
        auto text = [&](const JsonNode& n) { return string(n); };
        auto when = [&](const JsonNode& n) { return instant(n); };
        auto digest = [&](const JsonNode& n) { return hex(n); };
        const auto serviceType = required(o, "serviceType", [&](const JsonNode& n) {
            return enumeration<TrustService::ServiceType>(n, "unknown service type: ");
        });
        auto territory = required(o, "territory", text);
        auto providerName = required(o, "providerName", text);
        auto serviceName = required(o, "serviceName", text);
        auto identities = required(o, "identities", [&](const JsonNode& n) {
            return array(n, [&](const JsonNode& i) {
                const auto& io = object(i);
                // The subject key identifier is read first; null is refused when the key is there.
                auto ski = optional(io, "subjectKeyIdentifier", false, digest);
                auto certificate = required(io, "certificateSha256", digest);
                auto spki = required(io, "subjectPublicKeyInfoSha256", digest);
                return TrustServiceIdentity{std::move(certificate), std::move(spki), std::move(ski)};
            });
        });
        auto history = required(o, "history", [&](const JsonNode& n) {
            return array(n, [&](const JsonNode& h) {
                const auto& ho = object(h);
                auto statusUri = required(ho, "statusUri", text);
                const auto start = required(ho, "startInclusive", when);
                const auto end = optional(ho, "endExclusive", true, when);
                auto qualifiers = required(ho, "qualifiers", [&](const JsonNode& qn) {
                    return array(qn, [&](const JsonNode& q) {
                        const auto& qo = object(q);
                        auto uri = required(qo, "qualifierUri", text);
                        auto criteriaList =
                            optional(qo, "criteria", true, [&](const JsonNode& c) { return criteria(c); });
                        return TrustQualifierRule{std::move(uri), std::move(criteriaList)};
                    });
                });
                return TrustServiceHistoryInterval{std::move(statusUri), start, end, std::move(qualifiers)};
            });
        });
        auto supplyPoints = required(o, "supplyPoints", [&](const JsonNode& n) { return array(n, text); });
        auto purposes = optional(o, "purposes", true, [&](const JsonNode& n) {
            return array(n, [&](const JsonNode& p) {
                return enumeration<TrustService::Purpose>(p, "unknown service purpose: ");
            });
        });
        return TrustService{serviceType,           std::move(territory),    std::move(providerName),
                            std::move(serviceName), std::move(identities),   std::move(history),
                            std::move(supplyPoints), purposes.value_or(std::vector<TrustService::Purpose>{})};
    }

    std::vector<std::string> path_;
};

// ---- encoding ----

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out.push_back(digits[c >> 4]);
                out.push_back(digits[c & 0xF]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

void appendHex(std::string& out, const TrustBytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back('"');
    for (const auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    out.push_back('"');
}

void appendNumber(std::string& out, std::uint64_t value) {
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

class Writer {
public:
    std::string out;

    void key(std::string_view name) {
        separator();
        appendJsonString(out, name);
        out.push_back(':');
        fresh_ = true;
    }
    void openObject() { open('{'); }
    void closeObject() { close('}'); }
    void openArray() { open('['); }
    void closeArray() { close(']'); }
    void string(std::string_view text) {
        separator();
        appendJsonString(out, text);
    }
    void hex(const TrustBytes& bytes) {
        separator();
        appendHex(out, bytes);
    }
    void number(std::uint64_t value) {
        separator();
        appendNumber(out, value);
    }
    void boolean(bool value) {
        separator();
        out += value ? "true" : "false";
    }
    void instant(const TrustInstant& value) { string(value.canonicalText()); }

    void criteria(const TrustCriteriaList& list) {
        openObject();
        key("assertion");
        string(rawValue(list.assertion));
        key("policySets");
        openArray();
        for (const auto& set : list.policySets) {
            openArray();
            for (const auto& oid : set) {
                string(oid);
            }
            closeArray();
        }
        closeArray();
        key("keyUsages");
        openArray();
        for (const auto& usage : list.keyUsages) {
            openObject();
            key("bit");
            number(usage.bit);
            key("required");
            boolean(usage.required);
            closeObject();
        }
        closeArray();
        key("subLists");
        openArray();
        for (const auto& sub : list.subLists) {
            criteria(sub);
        }
        closeArray();
        closeObject();
    }

private:
    void separator() {
        if (!fresh_) {
            out.push_back(',');
        }
        fresh_ = false;
    }
    void open(char c) {
        separator();
        out.push_back(c);
        fresh_ = true;
    }
    void close(char c) {
        out.push_back(c);
        fresh_ = false;
    }

    bool fresh_ = true;
};

} // namespace

TrustSnapshotPayload TrustSnapshotPayload::decode(std::string_view json) {
    TreeBuilder builder;
    const bool parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &builder,
                                                  nlohmann::json::input_format_t::json, true);
    auto root = builder.takeRoot();
    if (!parsed || !root) {
        throw TrustSnapshotDecodingError(Kind::notJson, "(root)",
                                         builder.failure().empty() ? "not JSON" : builder.failure());
    }
    Reader reader;
    return reader.payload(*root);
}

TrustSnapshotPayload TrustSnapshotPayload::decode(std::span<const std::uint8_t> json) {
    return decode(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
}

std::string TrustSnapshotPayload::encode() const {
    Writer w;
    w.openObject();
    w.key("formatVersion");
    w.number(1);
    w.key("snapshotVersion");
    w.number(snapshotVersion);
    w.key("issuer");
    w.string(issuer);
    w.key("policyVersion");
    w.string(policyVersion);
    w.key("generatedAt");
    w.instant(generatedAt);
    w.key("validFrom");
    w.instant(validFrom);
    w.key("validUntil");
    w.instant(validUntil);
    w.key("sources");
    w.openArray();
    for (const auto& source : sources) {
        w.openObject();
        w.key("role");
        w.string(rawValue(source.role));
        w.key("territory");
        w.string(source.territory);
        w.key("uri");
        w.string(source.uri);
        w.key("sequenceNumber");
        w.number(source.sequenceNumber);
        w.key("issuedAt");
        w.instant(source.issuedAt);
        w.key("nextUpdate");
        w.instant(source.nextUpdate);
        w.key("sha256");
        w.hex(source.sha256);
        w.closeObject();
    }
    w.closeArray();
    w.key("services");
    w.openArray();
    for (const auto& service : services) {
        w.openObject();
        w.key("serviceType");
        w.string(rawValue(service.serviceType));
        w.key("territory");
        w.string(service.territory);
        w.key("providerName");
        w.string(service.providerName);
        w.key("serviceName");
        w.string(service.serviceName);
        w.key("identities");
        w.openArray();
        for (const auto& identity : service.identities) {
            w.openObject();
            w.key("certificateSha256");
            w.hex(identity.certificateSha256);
            w.key("subjectPublicKeyInfoSha256");
            w.hex(identity.subjectPublicKeyInfoSha256);
            if (identity.subjectKeyIdentifier) {
                w.key("subjectKeyIdentifier");
                w.hex(*identity.subjectKeyIdentifier);
            }
            w.closeObject();
        }
        w.closeArray();
        w.key("history");
        w.openArray();
        for (const auto& interval : service.history) {
            w.openObject();
            w.key("statusUri");
            w.string(interval.statusUri);
            w.key("startInclusive");
            w.instant(interval.startInclusive);
            if (interval.endExclusive) {
                w.key("endExclusive");
                w.instant(*interval.endExclusive);
            }
            w.key("qualifiers");
            w.openArray();
            for (const auto& qualifier : interval.qualifiers) {
                w.openObject();
                w.key("qualifierUri");
                w.string(qualifier.qualifierUri);
                if (qualifier.criteria) {
                    w.key("criteria");
                    w.criteria(*qualifier.criteria);
                }
                w.closeObject();
            }
            w.closeArray();
            w.closeObject();
        }
        w.closeArray();
        w.key("supplyPoints");
        w.openArray();
        for (const auto& point : service.supplyPoints) {
            w.string(point);
        }
        w.closeArray();
        if (!service.purposes.empty()) {
            w.key("purposes");
            w.openArray();
            for (const auto purpose : service.purposes) {
                w.string(rawValue(purpose));
            }
            w.closeArray();
        }
        w.closeObject();
    }
    w.closeArray();
    w.closeObject();
    return std::move(w.out);
}

} // namespace tesk
