// The content security policy the packer computes for the UI's HTML: which
// inline scripts it allows by hash, and origins that cannot smuggle in
// directives. Expected hashes come from `openssl dgst -sha256 -binary | base64`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_policy.h"
#include "pack.h"

namespace {

using cn::packer::checked_origin;
using cn::packer::content_security_policy;
using cn::packer::inline_script_hashes;
using Hashes = std::vector<std::string>;

const char* kConfig = R"(window.__CN_CONFIG__={"public":{"apiBase":"http://127.0.0.1:8787/api"}})";
const std::string kConfigHash = "'sha256-uTqN6PKDQyz0mDcCXAP34/3J1fPBCD16lzVAJDTmC/k='";
const std::string kModuleHash = "'sha256-iNlxD7O0U+T9QgOrzmlXqm/m5z/ps3ufGrNt2LTaqLk='";
const std::string kEmptyHash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

struct ScriptCase {
    const char* name;
    std::string html;
    Hashes expected;
};

TEST(HtmlPolicy, HashesTheInlineScriptsThatRun) {
    const std::string config = kConfig;
    const ScriptCase cases[] = {
        {"the page shell", "<head><script>" + config + "</script><script type=\"module\" crossorigin src=\"/assets/i.js\"></script>"
                           "</head><body><script type=\"application/json\" id=\"cn-data\">{\"prerenderedAt\":1}</script></body>",
         {kConfigHash}},
        {"upper case tags", "<SCRIPT>" + config + "</SCRIPT>", {kConfigHash}},
        {"module inline", "<script type='module'>import(\"/assets/x.js\")</script>", {kModuleHash}},
        {"javascript type", "<script type=text/javascript>" + config + "</script>", {kConfigHash}},
        {"empty script", "<script></script>", {kEmptyHash}},
        {"the same script twice", "<script>" + config + "</script><script>" + config + "</script>", {kConfigHash}},
        {"external only", "<script src=\"/a.js\"></script><script defer src=/b.js></script>", {}},
        {"data blocks only", "<script type=\"application/json\">" + config + "</script><script type=\"importmap\">{}</script>", {}},
        {"a data-src attribute is not src", "<script data-src=\"x\">" + config + "</script>", {kConfigHash}},
        {"no scripts", "<p>hi</p>", {}},
        {"unterminated", "<script>" + config, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_script_hashes(c.html), c.expected) << c.name;
}

TEST(HtmlPolicy, AcceptsOnlyPlainOrigins) {
    for (const char* ok : {"https://api.corvane.net", "http://127.0.0.1:8787", "http://[::1]:8787", "https://a-b.example"})
        EXPECT_TRUE(checked_origin(ok).ok()) << ok;
    for (const char* bad : {"", "api.corvane.net", "https://", "https://a.net/api", "https://a.net; script-src *",
                            "https://a.net 'unsafe-inline'", "*", "https://a.net,b", "https://u@a.net"}) {
        auto checked = checked_origin(bad);
        ASSERT_FALSE(checked.ok()) << bad;
        EXPECT_EQ(checked.error(), std::string("not an origin (scheme://host[:port]): ") + bad);
    }
}

TEST(HtmlPolicy, WritesTheWholePolicy) {
    EXPECT_EQ(content_security_policy({kConfigHash}, "http://127.0.0.1:8787", "https://img.corvane.net"),
              "default-src 'self'; script-src 'self' " + kConfigHash +
                  "; connect-src 'self' http://127.0.0.1:8787; img-src 'self' https://img.corvane.net data: blob:; "
                  "media-src 'self' blob:; frame-src 'none'; object-src 'none'; base-uri 'none'");
}

}  // namespace
