#include "ApplicationSupport/http/CurlRedirect.h"

#include <gtest/gtest.h>

namespace mirun {
namespace {

TEST(CurlRedirectOrigin, SameOnlyForTheSameSchemeHostAndPort) {
    struct Case {
        const char* from;
        const char* to;
        bool same;
    };
    const Case cases[] = {
        {"https://h.example/a", "https://h.example/b?x=1#f", true},
        {"https://h.example/a", "https://h.example:443/b", true},
        {"https://h.example:443/a", "HTTPS://H.Example/b", true},
        {"https://h.example/a", "https://user:pw@h.example/b", true},
        {"http://h.example/a", "http://h.example:80", true},
        {"https://h.example/a", "https://h.example:/a", true},  // an empty port is the default
        {"https://[::1]:8443/a", "https://[::1]:8443/b", true},
        {"https://h.example/a", "http://h.example/a", false},
        {"https://h.example/a", "https://h.example:8443/a", false},
        {"https://h.example/a", "https://other.example/a", false},
        {"https://h.example/a", "https://h.example.other.example/a", false},
        {"https://h.example/a", "https://h.example@other.example/a", false},
        {"https://[::1]/a", "https://[::2]/a", false},
        // No address to compare: never the same.
        {"https://h.example/a", "https://h.example:0/a", false},
        {"https://h.example/a", "https://h.example:99999/a", false},
        {"https://h.example/a", "https://[::1/a", false},
        {"https://h.example/a", "/relative", false},
        {"https://h.example/a", "ftp://h.example/a", false},
        {"https://h.example/a", "https:///a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameOrigin(c.from, c.to), c.same) << c.from << " -> " << c.to;
    }
}

}  // namespace
}  // namespace mirun
