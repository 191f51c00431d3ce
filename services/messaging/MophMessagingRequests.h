#pragma once

#include <chrono>
#include <string>

#include "ApplicationSupport/text/ByteString.h"
#include "services/senders/ExchangeBounds.h"

namespace mirun {

// The two curl-based requests of the ministry messaging unit. Both return the reply body
// (whatever its HTTP status) turned from UTF-8 into code page 874; a body that is not valid
// UTF-8 gives an empty text. A failed exchange is logged as an error and gives an empty text;
// nothing is thrown. An empty or zero port means the scheme's default. The path is sent on the
// request line exactly as given. A token or key holding a line break is refused (logged, not
// sent): it would add header lines of its own. Bounds, when given, cut each exchange to what is
// left of the caller's deadline; with none left nothing is sent (an error line, an empty text).

// The whole exchange of a POST, connecting included.
inline constexpr std::chrono::milliseconds kPHRCurlPostTimeout{5000};

// GET with "Authorization: Bearer <token>" when token is not empty. 5000 ms to connect, 600000
// ms for the whole exchange.
ByteString PHRCurlGet(const std::string& server, const std::string& port, const std::string& path,
                      const ByteString& token, const ByteString& contentType, bool useSsl,
                      const ExchangeBounds& bounds = {});

// POST of body with "Authorization: Basic <auth>" (basicAuth) or "Authorization: Bearer <auth>"
// when auth is not empty, then the content type. 5000 ms to connect and 5000 ms for the whole
// exchange.
ByteString PHRCurlPost(const std::string& server, const std::string& port, const std::string& path,
                       const ByteString& body, const ByteString& auth,
                       const ByteString& contentType, bool useSsl, bool basicAuth,
                       const ExchangeBounds& bounds = {});

// PHRCurlGet under the name the messaging token request uses.
ByteString PHRHttpGet(const std::string& server, const std::string& port, const std::string& path,
                      const ByteString& token, const ByteString& contentType, bool useSsl,
                      const ExchangeBounds& bounds = {});

}  // namespace mirun
