// A small streaming JSON writer for the web view's answers: objects, arrays,
// strings escaped for any byte, numbers that are never NaN or infinite in the
// output (they become null).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::host::web {

class JsonWriter {
public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();

    // Inside an object: the name of the next value.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(double number);
    JsonWriter& value(std::int64_t number);
    JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(std::uint32_t number) { return value(static_cast<std::int64_t>(number)); }
    JsonWriter& value(std::uint64_t number);
    JsonWriter& value(bool flag);
    JsonWriter& null();

    // key(name).value(v) in one call.
    template <class T>
    JsonWriter& field(std::string_view name, const T& v) { return key(name).value(v); }

    const std::string& text() const { return text_; }

private:
    void before_value();

    std::string text_;
    // One entry per open object or array: whether it already holds an item.
    std::vector<bool> has_items_;
    bool after_key_ = false;
};

}  // namespace qor::host::web
