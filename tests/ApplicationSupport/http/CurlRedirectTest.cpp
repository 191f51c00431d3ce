/*
 * Checks the URL rules behind redirect handling. SameOrigin compares two addresses. RedirectsFor
 * picks one CurlRedirects policy from what the caller asked, the request's method and whether it
 * sends a body. RedirectPolicy then judges each redirection a transfer meets. A RedirectPolicy
 * keeps a count across its Judge calls, so the checks in the last test must run in order on the
 * same objects, and a limit only shows after the allowed number of accepted judgements.
 */
#include "ApplicationSupport/http/CurlRedirect.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace mirun {
namespace {

// The expected results show that scheme and host compare without case, and an omitted or explicit
// default port (443 for https, 80 for http) counts as equal. User information before @ is ignored.
// Anything that cannot be split into an http or https scheme, a host and a port from 1 to 65535 is
// never the same origin.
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

// Asked for or not, a request that may change something never leaves its own server.
TEST(CurlRedirectPolicy, EachRequestGetsOnePolicyWhateverItsMethod) {
    using R = CurlRedirects;
    // asked is the caller's own choice, or nullopt when it made none; policy is what RedirectsFor
    // must return.
    struct Case {
        std::optional<R> asked;
        const char* method;
        bool sendsBody;
        R policy;
    };
    // Reading the table: a GET or HEAD without a body follows the caller's choice and defaults to
    // None. A body, or any other method, caps the policy at SameOrigin, and an explicit None stays
    // None.
    const Case cases[] = {
        {std::nullopt, "GET", false, R::None},
        {std::nullopt, "HEAD", false, R::None},
        {R::HttpsAnywhere, "GET", false, R::HttpsAnywhere},
        {R::SameOrigin, "GET", false, R::SameOrigin},
        {std::nullopt, "POST", true, R::SameOrigin},
        {std::nullopt, "PUT", true, R::SameOrigin},
        {std::nullopt, "GET", true, R::SameOrigin},
        {std::nullopt, "DELETE", false, R::SameOrigin},
        {R::HttpsAnywhere, "POST", true, R::SameOrigin},
        {R::HttpsAnywhere, "DELETE", false, R::SameOrigin},
        {R::HttpsAnywhere, "GET", true, R::SameOrigin},
        {R::None, "POST", true, R::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RedirectsFor(c.asked, c.method, c.sendsBody), c.policy)
            << c.method << (c.sendsBody ? " with a body" : "");
    }
}

TEST(CurlRedirectPolicy, JudgesEachRedirectionByTheRequestsPolicy) {
    const std::string from = "https://h.example/a";
    RedirectPolicy none(CurlRedirects::None, from);
    // Follows takes the status and whether a Location header came; under None nothing is followed.
    EXPECT_FALSE(none.Follows(302, true));

    RedirectPolicy same(CurlRedirects::SameOrigin, from);
    EXPECT_TRUE(same.Follows(307, true));
    EXPECT_FALSE(same.Follows(302, false)) << "no Location: the redirection is the reply";
    EXPECT_FALSE(same.Follows(300, true));
    EXPECT_FALSE(same.Follows(304, true));
    // Judge returns a value when it refuses a target; here a foreign host and an empty target are
    // refused. The loop below expects these two refusals not to use up any of the
    // kMaxSameOriginRedirections allowance.
    EXPECT_TRUE(same.Judge(from, "https://other.example/b").has_value());
    EXPECT_TRUE(same.Judge(from, "").has_value());
    for (int i = 0; i < kMaxSameOriginRedirections; ++i) {
        EXPECT_FALSE(same.Judge(from, "https://h.example/b").has_value());
    }
    EXPECT_TRUE(same.Judge(from, "https://h.example/b").has_value()) << "one too many";

    RedirectPolicy anywhere(CurlRedirects::HttpsAnywhere, from);
    // HttpsAnywhere still refuses a plain http target, whatever its host.
    EXPECT_TRUE(anywhere.Judge(from, "http://other.example/b").has_value());
    for (int i = 0; i < kMaxHttpsRedirections; ++i) {
        EXPECT_FALSE(anywhere.Judge(from, "https://other.example/b").has_value());
    }
    EXPECT_TRUE(anywhere.Judge(from, "https://other.example/b").has_value());
    // Credentials go only to the starting origin: an explicit :443 matches the implied https port,
    // and another host does not.
    EXPECT_TRUE(anywhere.SendsCredentialsTo("https://h.example:443/c"));
    EXPECT_FALSE(anywhere.SendsCredentialsTo("https://other.example/c"));
}

}  // namespace
}  // namespace mirun
