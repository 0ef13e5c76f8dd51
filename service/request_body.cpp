#include "request_body.h"

namespace cn::service {

namespace {
using nlohmann::json;

json issue(json loc, std::string msg, const char* type) {
    return json{{"loc", std::move(loc)}, {"msg", std::move(msg)}, {"type", type}};
}

ApiReply unprocessable(json issues) { return ApiReply{422, json{{"detail", std::move(issues)}}, {}}; }
}  // namespace

std::variant<TextFields, ApiReply> read_text_fields(std::string_view body, std::initializer_list<const char*> names) {
    bool blank = body.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (blank) return unprocessable(json::array({issue(json::array({"body"}), "Тело запроса пустое", "missing")}));
    json doc;
    try {
        doc = json::parse(body);
    } catch (const json::parse_error& e) {
        return unprocessable(json::array({issue(json::array({"body", e.byte}), "Тело запроса не является корректным JSON",
                                                "json_invalid")}));
    } catch (const json::exception&) {
        // A number out of range (1e999) is no parse error but still no
        // body this service can read.
        return unprocessable(
            json::array({issue(json::array({"body"}), "Тело запроса не является корректным JSON", "json_invalid")}));
    }
    if (!doc.is_object())
        return unprocessable(
            json::array({issue(json::array({"body"}), "Тело запроса должно быть JSON-объектом", "model_attributes_type")}));
    TextFields fields;
    json issues = json::array();
    for (const char* name : names) {
        auto it = doc.find(name);
        if (it == doc.end() || it->is_null()) {
            issues.push_back(issue(json::array({"body", name}), std::string("Не заполнено поле ") + name, "missing"));
        } else if (!it->is_string()) {
            issues.push_back(
                issue(json::array({"body", name}), std::string("Поле ") + name + " должно быть строкой", "string_type"));
        } else {
            fields[name] = it->get<std::string>();
        }
    }
    if (!issues.empty()) return unprocessable(std::move(issues));
    return fields;
}

}  // namespace cn::service
