// cn-packer: packs a built UI folder into a C++ source for the host.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "emit.h"
#include "pack.h"

namespace {

constexpr const char* kUsage =
    "usage: cn-packer --out FILE.cpp --function NAME [--depfile FILE] FOLDER\n"
    "\n"
    "Compresses every file below FOLDER with Brotli (quality 11), shares one\n"
    "body between byte-identical files, and writes a C++ source that defines\n"
    "`const cn::bundle::Table& NAME()` (NAME may be qualified, e.g.\n"
    "cn::bundle::embedded_ui). The source is rewritten only when it changes.\n"
    "\n"
    "  --out FILE       generated source\n"
    "  --function NAME  function that returns the table\n"
    "  --depfile FILE   also write a Makefile depfile naming every input\n"
    "  --csp-api-origin ORIGIN\n"
    "                   answer HTML with a Content-Security-Policy that lets\n"
    "                   the page reach ORIGIN (scheme://host[:port]) and run\n"
    "                   its inline scripts by their SHA-256 hashes\n"
    "  --csp-image-origin ORIGIN\n"
    "                   where the page's pictures come from (default: the\n"
    "                   API origin)\n"
    "  --help           this text\n"
    "\n"
    "Exit status: 0 packed, 1 a file could not be read or written, 2 bad usage.\n";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "cn-packer: %s (see --help)\n", message.c_str());
    return 2;
}

bool write_if_changed(const std::string& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in && std::string(std::istreambuf_iterator<char>(in), {}) == text) return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, function, depfile, folder, api_origin, image_origin;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--out") {
            if (!value(out)) return usage_error("--out needs a file");
        } else if (arg == "--function") {
            if (!value(function)) return usage_error("--function needs a name");
        } else if (arg == "--depfile") {
            if (!value(depfile)) return usage_error("--depfile needs a file");
        } else if (arg == "--csp-api-origin") {
            if (!value(api_origin)) return usage_error("--csp-api-origin needs an origin");
        } else if (arg == "--csp-image-origin") {
            if (!value(image_origin)) return usage_error("--csp-image-origin needs an origin");
        } else if (arg.starts_with("-")) {
            return usage_error("unknown option " + std::string(arg));
        } else if (folder.empty()) {
            folder = arg;
        } else {
            return usage_error("more than one folder given");
        }
    }
    if (out.empty() || function.empty() || folder.empty()) return usage_error("--out, --function and a folder are required");

    if (!image_origin.empty() && api_origin.empty()) return usage_error("--csp-image-origin needs --csp-api-origin");

    auto packed = cn::packer::pack_folder(folder);
    if (!packed) {
        std::fprintf(stderr, "cn-packer: %s\n", packed.error().c_str());
        return 1;
    }
    auto bundle = std::move(packed).value();
    if (!api_origin.empty()) {
        auto policy =
            cn::packer::html_policy_for(bundle, api_origin, image_origin.empty() ? api_origin : image_origin);
        if (!policy) return usage_error(policy.error());
        bundle.html_policy = std::move(policy).value();
    }
    if (!write_if_changed(out, cn::packer::emit_source(bundle, function))) {
        std::fprintf(stderr, "cn-packer: cannot write %s\n", out.c_str());
        return 1;
    }
    if (!depfile.empty() && !write_if_changed(depfile, cn::packer::emit_depfile(out, bundle.inputs))) {
        std::fprintf(stderr, "cn-packer: cannot write %s\n", depfile.c_str());
        return 1;
    }
    return 0;
}
