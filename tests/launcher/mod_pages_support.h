/*
 * Fills a LauncherModOps table with captureless lambdas, and each lambda that needs the fake's
 * state gets its FakeMods back from the user data pointer through self(). A test adds records with
 * the add_ helpers, gives the address of ops to the code under test, then reads calls, error and
 * the records. Entries that change something log the request before any refusal rule is applied,
 * so a refused request still shows in calls. Reads copy whole records out of the vectors, so a
 * test can change a record directly and the next read returns the change. The resource entries are
 * set only by offer_resources().
 */
#pragma once
// A mod table that keeps its packages, features, options and resources in
// vectors and records every call, for the mods pages' tests and bench.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/mods/mod_ops_words.h"
#include "launcher/ui/mod_pages.h"
#include "mods/launcher_ops/launcher_mod_ops.h"

namespace mod_pages_test {

// N is deduced from the array, so the bound always fits the field. Text that is too long is cut to
// N - 1 characters and the field still ends in a zero byte.
template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// The record's choice_count is not tied to choices: a test sets it by hand, while
// get_option_choice answers by the real size of the vector. That lets a test claim more choices
// than the table will hand out.
struct FakeOption {
    QuenloLauncherCModOption record{};
    std::vector<QuenloLauncherCModChoice> choices;
};

// Only option_count inside the record is kept up to date, by add_option. Resources and issues have
// no such copy here, because their count entries read the vector sizes at each call.
struct FakeFeature {
    QuenloLauncherCModFeature record{};
    std::vector<FakeOption> options;
    std::vector<corvantel::QuenloLauncherCModPathResource> resources;
    std::vector<QuenloLauncherCModIssue> issues;
};

// Pointers and references handed out by the helpers point into these vectors, so they hold only
// until the vector grows or loses an element.
struct FakeMods {
    // The position in this vector is the index get_package takes, so erasing a package moves every
    // later one down by one.
    std::vector<QuenloLauncherCModPackage> packages;
    std::map<std::string, std::vector<std::string>> versions;  // package id -> installed versions
    std::vector<FakeFeature> features;
    // One line for each changing request, in order, such as "enable p/a/1", "value p/f/opt=3" or
    // "remove b 2.0". Reads are not logged, so a test can compare the whole list however many
    // frames were drawn.
    std::vector<std::string> calls;
    // last_error hands out a pointer into this string, which holds only until the text changes. A
    // text set here beforehand also makes install_archive refuse.
    std::string error;
    // Answers: 1 unless a rule here says otherwise.
    std::set<std::string> refuse_enable;    // "pkg/feat/0" or "pkg/feat/1"
    // Matched on the value text alone, so a value listed here is refused for whichever option it
    // is sent to.
    std::set<std::string> refuse_value;     // option values the table refuses
    std::set<std::string> refuse_resource;  // paths set_resource refuses
    LauncherModOps ops{};

    FakeMods() {
        // The table points back at this object. A copied FakeMods would carry a table that still
        // works on the first one, which is why copying is deleted below.
        ops.user_data = this;
        ops.package_count = [](void* u) { return static_cast<std::int32_t>(self(u).packages.size()); };
        ops.get_package = [](void* u, std::int32_t i, QuenloLauncherCModPackage* out) -> std::int32_t {
            FakeMods& m = self(u);
            if (out == nullptr || i < 0 || i >= static_cast<std::int32_t>(m.packages.size())) return 0;
            // The whole record is copied byte for byte, so fields a test has filled without a
            // terminating zero reach the page just like that.
            std::memcpy(out, &m.packages[static_cast<std::size_t>(i)], sizeof *out);
            return 1;
        };
        ops.package_version_count = [](void* u, const char* id) {
            FakeMods& m = self(u);
            auto it = m.versions.find(id);
            // An unknown package id has no versions and is not an error.
            return it == m.versions.end() ? 0 : static_cast<std::int32_t>(it->second.size());
        };
        ops.get_package_version = [](void* u, const char* id, std::int32_t i,
                                     QuenloLauncherCModVersion* out) -> std::int32_t {
            FakeMods& m = self(u);
            auto it = m.versions.find(id);
            if (it == m.versions.end() || i < 0 || i >= static_cast<std::int32_t>(it->second.size())) return 0;
            // Clears the fields that are not set below, so nothing left in the caller's record
            // from an earlier read shows through.
            std::memset(out, 0, sizeof *out);
            put(out->version, it->second[static_cast<std::size_t>(i)]);
            const QuenloLauncherCModPackage* p = m.package(id);
            // The active version is not stored separately: it is the one whose text equals the
            // package record's version. With no such package, no version is active.
            out->active = p != nullptr && it->second[static_cast<std::size_t>(i)] == p->version;
            return 1;
        };
        ops.install_archive = [](void* u, const char* path) -> int {
            FakeMods& m = self(u);
            m.calls.push_back(std::string("install ") + path);
            // Installs nothing: the answer depends only on whether error holds a text, and the
            // request is in calls either way.
            return m.error.empty() ? 1 : 0;
        };
        ops.remove_version = [](void* u, const char* id, const char* version) -> int {
            FakeMods& m = self(u);
            m.calls.push_back(std::string("remove ") + id + " " + version);
            // An unknown id gets an empty list here, so the loop finds nothing and the call falls
            // through to the error below.
            auto& list = m.versions[id];
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (*it != version) continue;
                // The erase makes the iterator unusable, so this branch has to return and must not
                // go on with the loop.
                list.erase(it);
                // A package without versions leaves the list altogether, which is how the tests
                // see a package index disappear.
                if (list.empty()) {
                    for (auto p = m.packages.begin(); p != m.packages.end(); ++p) {
                        if (corvantel::mod_field(p->id) == id) {
                            m.packages.erase(p);
                            break;
                        }
                    }
                } else if (QuenloLauncherCModPackage* p = m.package(id)) {
                    // The last version left becomes the active one, whichever was removed. With
                    // 1.0 and 2.0 installed, removing 2.0 makes 1.0 active.
                    put(p->version, list.back());
                }
                return 1;
            }
            m.error = "Cannot remove package version.";
            return 0;
        };
        ops.select_package_version = [](void* u, const char* id, const char* version) -> std::int32_t {
            FakeMods& m = self(u);
            m.calls.push_back(std::string("select ") + id + " " + version);
            // The version is taken as given, without a look at the installed list, and the call
            // answers 1 even for an unknown package.
            if (QuenloLauncherCModPackage* p = m.package(id)) put(p->version, version);
            return 1;
        };
        ops.last_error = [](void* u) { return self(u).error.c_str(); };
        ops.feature_count = [](void* u) { return static_cast<std::int32_t>(self(u).features.size()); };
        ops.get_feature = [](void* u, std::int32_t i, QuenloLauncherCModFeature* out) -> std::int32_t {
            FakeMods& m = self(u);
            if (out == nullptr || i < 0 || i >= static_cast<std::int32_t>(m.features.size())) return 0;
            std::memcpy(out, &m.features[static_cast<std::size_t>(i)].record, sizeof *out);
            return 1;
        };
        ops.get_option = [](void* u, const char* pkg, const char* feat, std::int32_t i,
                            QuenloLauncherCModOption* out) -> std::int32_t {
            FakeFeature* f = self(u).feature(pkg, feat);
            if (f == nullptr || out == nullptr || i < 0 || i >= static_cast<std::int32_t>(f->options.size())) return 0;
            std::memcpy(out, &f->options[static_cast<std::size_t>(i)].record, sizeof *out);
            return 1;
        };
        ops.get_option_choice = [](void* u, const char* pkg, const char* feat, const char* opt, std::int32_t i,
                                   QuenloLauncherCModChoice* out) -> std::int32_t {
            FakeOption* o = self(u).option(pkg, feat, opt);
            if (o == nullptr || i < 0 || i >= static_cast<std::int32_t>(o->choices.size())) return 0;
            std::memcpy(out, &o->choices[static_cast<std::size_t>(i)], sizeof *out);
            return 1;
        };
        ops.set_feature_enabled = [](void* u, const char* pkg, const char* feat, std::int32_t on) -> std::int32_t {
            FakeMods& m = self(u);
            // The direction is part of the key, so a test can refuse switching a feature off and
            // still allow switching it back on, or the reverse.
            const std::string key = std::string(pkg) + "/" + feat + "/" + (on ? "1" : "0");
            m.calls.push_back("enable " + key);
            // Checked before the feature is looked up, and the record stays as it was. An unknown
            // feature also answers 0 but leaves error alone.
            if (m.refuse_enable.count(key) != 0) {
                m.error = "cannot switch " + std::string(feat);
                return 0;
            }
            FakeFeature* f = m.feature(pkg, feat);
            if (f == nullptr) return 0;
            f->record.enabled = on != 0;
            // A success wipes the last refusal. Code that wants to report a refusal after making
            // further calls has to keep its own copy of the text.
            m.error.clear();
            return 1;
        };
        ops.set_option_value = [](void* u, const char* pkg, const char* feat, const char* opt,
                                  const char* value) -> std::int32_t {
            FakeMods& m = self(u);
            m.calls.push_back(std::string("value ") + pkg + "/" + feat + "/" + opt + "=" + value);
            FakeOption* o = m.option(pkg, feat, opt);
            if (o == nullptr) return 0;
            // The stored value is not touched on a refusal, so the page reads the old one again in
            // its next frame.
            if (m.refuse_value.count(value) != 0) {
                m.error = std::string(o->record.label) + " is outside its allowed range";
                return 0;
            }
            put(o->record.value, value);
            m.error.clear();
            return 1;
        };
        ops.issue_count = [](void* u, const char* pkg, const char* feat) -> std::int32_t {
            FakeFeature* f = self(u).feature(pkg, feat);
            return f == nullptr ? 0 : static_cast<std::int32_t>(f->issues.size());
        };
        ops.get_issue = [](void* u, const char* pkg, const char* feat, std::int32_t i,
                           QuenloLauncherCModIssue* out) -> std::int32_t {
            FakeFeature* f = self(u).feature(pkg, feat);
            if (f == nullptr || i < 0 || i >= static_cast<std::int32_t>(f->issues.size())) return 0;
            std::memcpy(out, &f->issues[static_cast<std::size_t>(i)], sizeof *out);
            return 1;
        };
        ops.extension = ".gbamod";
        ops.file_type = "GBA mod package";
    }
    FakeMods(const FakeMods&) = delete;
    FakeMods& operator=(const FakeMods&) = delete;

    // Turns the three resource entries on.
    void offer_resources() {
        // The three functions are, in order, the count, the read by index and the change of a
        // path. Until this runs, resources put into a feature cannot be reached through the table.
        corvantel::mod_ops_set_resource_words(
            ops,
            [](void* u, const char* pkg, const char* feat) -> std::int32_t {
                FakeFeature* f = self(u).feature(pkg, feat);
                return f == nullptr ? 0 : static_cast<std::int32_t>(f->resources.size());
            },
            [](void* u, const char* pkg, const char* feat, std::int32_t i,
               corvantel::QuenloLauncherCModPathResource* out) -> std::int32_t {
                FakeFeature* f = self(u).feature(pkg, feat);
                if (f == nullptr || i < 0 || i >= static_cast<std::int32_t>(f->resources.size())) return 0;
                std::memcpy(out, &f->resources[static_cast<std::size_t>(i)], sizeof *out);
                return 1;
            },
            [](void* u, const char* pkg, const char* feat, const char* res, const char* path) -> std::int32_t {
                FakeMods& m = self(u);
                m.calls.push_back(std::string("resource ") + pkg + "/" + feat + "/" + res + "=" + path);
                if (m.refuse_resource.count(path) != 0) {
                    m.error = "That file is not the one this mod needs.";
                    return 0;
                }
                // A feature or resource that is not found still answers 1 and stores nothing, so a
                // test has to look at calls or at the record to tell the difference.
                if (FakeFeature* f = m.feature(pkg, feat)) {
                    for (auto& r : f->resources) {
                        // A stored path is what the prompting code sees as an answered request.
                        // Clearing a selection comes through here as well, with no path text.
                        if (corvantel::mod_field(r.id) == res) put(r.path, path);
                    }
                }
                return 1;
            });
    }

    // The reference holds until the next add_package or removal. The list of installed versions
    // must not be empty, because its last entry becomes the active version.
    QuenloLauncherCModPackage& add_package(const std::string& id, const std::string& name,
                                           const std::vector<std::string>& installed = {"1.0"}) {
        QuenloLauncherCModPackage p{};
        put(p.id, id);
        put(p.name, name);
        put(p.version, installed.back());
        p.removable = 1;
        packages.push_back(p);
        versions[id] = installed;
        return packages.back();
    }
    // The reference holds until the next add_feature, which may move the vector. The package does
    // not have to exist in packages: its name here is made from the id.
    FakeFeature& add_feature(const std::string& pkg, const std::string& id, const std::string& name,
                             const std::string& group = "", bool enabled = false) {
        FakeFeature f;
        put(f.record.package_id, pkg);
        put(f.record.id, id);
        put(f.record.name, name);
        put(f.record.group, group);
        put(f.record.package_name, pkg + " package");
        put(f.record.version, "1.0");
        f.record.enabled = enabled;
        features.push_back(f);
        return features.back();
    }
    // The tests use type 0 for a tick box, 1 for a choice and 2 for an integer. The label is the
    // id with " label" added, and the reference holds until the next option is added to the same
    // feature.
    static FakeOption& add_option(FakeFeature& f, const std::string& id, std::int32_t type, const std::string& value,
                                  std::int64_t min = 0, std::int64_t max = 0, std::int64_t step = 0) {
        FakeOption o;
        put(o.record.id, id);
        put(o.record.label, id + " label");
        put(o.record.value, value);
        o.record.type = type;
        o.record.min = min;
        o.record.max = max;
        o.record.step = step;
        f.options.push_back(o);
        // Keeps the count in the record equal to the vector. A test that wants a false count sets
        // it after its last add_option.
        f.record.option_count = static_cast<std::int32_t>(f.options.size());
        return f.options.back();
    }

    QuenloLauncherCModPackage* package(const char* id) {
        for (auto& p : packages) {
            if (corvantel::mod_field(p.id) == id) return &p;
        }
        return nullptr;
    }
    FakeFeature* feature(const char* pkg, const char* id) {
        // Null ids are turned away first, since comparing text with a null pointer is undefined.
        if (pkg == nullptr || id == nullptr) return nullptr;
        for (auto& f : features) {
            // Both ids have to match, as two packages may use the same feature id.
            if (corvantel::mod_field(f.record.package_id) == pkg && corvantel::mod_field(f.record.id) == id) return &f;
        }
        return nullptr;
    }
    FakeOption* option(const char* pkg, const char* feat, const char* id) {
        FakeFeature* f = feature(pkg, feat);
        if (f == nullptr || id == nullptr) return nullptr;
        for (auto& o : f->options) {
            if (corvantel::mod_field(o.record.id) == id) return &o;
        }
        return nullptr;
    }
    std::vector<std::string> calls_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            // Searching backwards from position 0 can only match at the start, so this tests for a
            // prefix without scanning the rest of the line.
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }

    // The pointer has to be the one the constructor put in user_data. Nothing checks it.
    static FakeMods& self(void* u) { return *static_cast<FakeMods*>(u); }
};

}  // namespace mod_pages_test
