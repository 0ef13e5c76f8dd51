// GSettings through GIO in this process.
#define G_SETTINGS_ENABLE_BACKEND
#include "platform/linux/gsettings_store.h"

#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <algorithm>
#include <map>
#include <memory>

namespace cn::platform::gsettings {

namespace {

template <typename T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct GFreeText {
    void operator()(char* text) const { g_free(text); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

std::string print(GVariant* value) {
    std::unique_ptr<char, GFreeText> text(g_variant_print(value, FALSE));
    return text.get();
}

// One switch's view of the store. GSettings deliver their change signals to
// the thread-default context of the thread that made them; a private one,
// drained at the end, keeps them off the window's main loop.
class Session {
public:
    static cn::Result<std::unique_ptr<Session>> open() {
        // Made before our context is pushed: the process-wide default backend
        // then watches its file from the main context, as GTK would have it.
        Ref<GSettingsBackend> fallback(g_settings_backend_get_default());
        const std::string kind = G_OBJECT_TYPE_NAME(fallback.get());
        if (kind == "GMemorySettingsBackend" || kind == "GNullSettingsBackend")
            return cn::Error{"GSettings: no settings backend that other programs read (GIO chose the \"" +
                             std::string(kind == "GMemorySettingsBackend" ? "memory" : "null") +
                             "\" backend; is dconf-gsettings-backend installed?)"};
        auto session = std::unique_ptr<Session>(new Session);
        if (kind == "GKeyfileSettingsBackend") {
            // The keyfile backend keeps the whole file in memory and writes it
            // all back; a fresh one reads what other programs changed since.
            char* filename = nullptr;
            char* root_path = nullptr;
            char* root_group = nullptr;
            g_object_get(fallback.get(), "filename", &filename, "root-path", &root_path, "root-group", &root_group,
                         nullptr);
            session->backend_.reset(g_keyfile_settings_backend_new(filename, root_path, root_group));
            g_free(filename);
            g_free(root_path);
            g_free(root_group);
        } else {
            session->backend_ = std::move(fallback);
        }
        return session;
    }

    ~Session() {
        settings_.clear();
        backend_.reset();
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    cn::Result<GSettings*> settings(const char* schema_id) {
        if (auto found = settings_.find(schema_id); found != settings_.end()) return found->second.get();
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (!source) return cn::Error{"GSettings: No schemas installed"};
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
        if (!schema) return cn::Error{"GSettings: No such schema “" + std::string(schema_id) + "”"};
        Ref<GSettings> made(g_settings_new_full(schema, backend_.get(), nullptr));
        g_settings_schema_unref(schema);
        GSettings* raw = made.get();
        settings_.emplace(schema_id, std::move(made));
        return raw;
    }

    cn::Result<std::optional<std::string>> user_value(const Key& key) {
        auto settings = this->settings(key.schema);
        if (!settings) return cn::Error{settings.error()};
        if (auto checked = has_key(settings.value(), key); !checked) return cn::Error{checked.error()};
        Variant value(g_settings_get_user_value(settings.value(), key.key));
        if (!value) return std::optional<std::string>{};
        return std::optional<std::string>{print(value.get())};
    }

    cn::Result<std::monostate> set(const Key& key, const std::optional<std::string>& text) {
        auto settings = this->settings(key.schema);
        if (!settings) return cn::Error{settings.error()};
        if (auto checked = has_key(settings.value(), key); !checked) return checked;
        if (!text) {
            g_settings_reset(settings.value(), key.key);
            return std::monostate{};
        }
        GSettingsSchema* schema = nullptr;
        g_object_get(settings.value(), "settings-schema", &schema, nullptr);
        GSettingsSchemaKey* schema_key = g_settings_schema_get_key(schema, key.key);
        g_settings_schema_unref(schema);
        GError* error = nullptr;
        Variant value(g_variant_parse(g_settings_schema_key_get_value_type(schema_key), text->c_str(), nullptr,
                                      nullptr, &error));
        std::string problem;
        if (!value) {
            problem = error->message;
            g_error_free(error);
        } else {
            if (!g_settings_schema_key_range_check(schema_key, value.get())) problem = "value out of range";
        }
        g_settings_schema_key_unref(schema_key);
        if (!problem.empty())
            return cn::Error{"GSettings: " + std::string(key.schema) + " " + key.key + " " + *text + ": " + problem};
        if (!g_settings_set_value(settings.value(), key.key, value.get()))
            return cn::Error{"GSettings: " + std::string(key.schema) + " " + key.key + " is not writable"};
        return std::monostate{};
    }

    // dconf only logs a refused write; the usual cause is its bus, whose
    // error GIO can tell again.
    std::string why_not_kept(const std::string& name) {
        if (std::string(G_OBJECT_TYPE_NAME(backend_.get())) == "DConfSettingsBackend") {
            GError* error = nullptr;
            if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
                g_object_unref(bus);
            } else {
                std::string text = "failed to commit changes to dconf: " + std::string(error->message);
                g_error_free(error);
                return text;
            }
        }
        return "the settings store did not keep " + name;
    }

private:
    Session() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }

    static cn::Result<std::monostate> has_key(GSettings* settings, const Key& key) {
        GSettingsSchema* schema = nullptr;
        g_object_get(settings, "settings-schema", &schema, nullptr);
        bool found = g_settings_schema_has_key(schema, key.key);
        g_settings_schema_unref(schema);
        if (!found) return cn::Error{"GSettings: No such key “" + std::string(key.key) + "” in " + key.schema};
        return std::monostate{};
    }

    GMainContext* context_;
    Ref<GSettingsBackend> backend_;
    // Dropped before the backend.
    std::map<std::string, Ref<GSettings>> settings_;
};

const Key* find(std::span<const Key> keys, const std::string& name) {
    auto found = std::find_if(keys.begin(), keys.end(), [&](const Key& key) { return name == key.name; });
    return found == keys.end() ? nullptr : &*found;
}

}  // namespace

cn::Result<ProxySettings> read(std::span<const Key> keys) {
    auto session = Session::open();
    if (!session) return cn::Error{session.error()};
    ProxySettings values;
    for (const auto& key : keys) {
        auto value = session.value()->user_value(key);
        if (!value) return cn::Error{value.error()};
        values.push_back({key.name, value.value()});
    }
    return values;
}

cn::Result<std::monostate> write(std::span<const Key> keys, const ProxySettings& changes) {
    if (changes.empty()) return std::monostate{};
    auto session = Session::open();
    if (!session) return cn::Error{session.error()};
    // Consecutive changes of one schema go out together (one write of the
    // keyfile, one message to dconf), in the order given.
    GSettings* batch = nullptr;
    for (const auto& change : changes) {
        const Key* key = find(keys, change.name);
        if (!key) return cn::Error{"GSettings: no setting named " + change.name};
        auto settings = session.value()->settings(key->schema);
        if (!settings) return cn::Error{settings.error()};
        if (settings.value() != batch) {
            if (batch) g_settings_apply(batch);
            batch = settings.value();
            g_settings_delay(batch);
        }
        if (auto set = session.value()->set(*key, change.value); !set) {
            g_settings_revert(batch);
            return set;
        }
    }
    g_settings_apply(batch);
    // dconf writes through its service on the session bus; this returns once
    // the service has answered for every change.
    g_settings_sync();
    // A change the service refused is dropped again, and only logged; the
    // keyfile backend keeps in memory what it could not write to its file,
    // so the check reads through a fresh session.
    auto fresh = Session::open();
    if (!fresh) return cn::Error{fresh.error()};
    for (const auto& change : changes) {
        auto now = fresh.value()->user_value(*find(keys, change.name));
        if (!now) return cn::Error{now.error()};
        if (now.value() != change.value) return cn::Error{"GSettings: " + fresh.value()->why_not_kept(change.name)};
    }
    return std::monostate{};
}

}  // namespace cn::platform::gsettings
