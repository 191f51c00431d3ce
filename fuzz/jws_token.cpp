// Compact JWS tokens from the account centre. Whatever the token, verification answers with
// the payload or nothing, and never faults.
//
// Input: one byte choosing the key (RSA, EC P-256 or EC P-384), then the token. The seed corpus
// holds tokens these keys signed, so the runs reach the payload as well.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/accountcentre/JwsVerification.h"

namespace {

// The public halves of keys made for this target alone; the private halves were thrown away
// once the seed tokens were signed.
constexpr const char* kKeys[] = {
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAsQEK3gESS6ET5ugfrCjy\n"
    "B4SKW9UDQcaFnsD/5KeHXJHALSa4V6S7QnwpSb0ftghm+vXZIXQuD5sveb+kUXvu\n"
    "sDJYACAPWX0D03yr0gud1ckUt1o8z8ty/zJReO5Crq2mgk5lClo2CBSHR3uIEKdH\n"
    "pJK+sQbSJf2ifPcFZl5S09Ww2L1N4koICvKIIsVnWXu7HrU3V7UdfkMsPabkstvz\n"
    "p2dp+5/Y7DhQ++xZDN671zuFmPIV+4pjESxirN2qzQ6Ozs8lFpfu8zDeEAdLlbAu\n"
    "+GDPxKveSUfxho/2VGbSZ2yA3wX6slbBy27fXtvdwSUI/lvsuMwIMK2Cj82X5tLE\n"
    "nwIDAQAB\n"
    "-----END PUBLIC KEY-----\n",
    // The example key of RFC 7515, appendix A.3.
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEf83OJ3D2xF1Bg8vub9tLe1gHMzV7\n"
    "6e8Tus9uPHvRVEXH8UTNG72bfocs3+257rn0s2ldbqkLJK2KRiMohYjlrQ==\n"
    "-----END PUBLIC KEY-----\n",
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEhV5iS5XYWbCoId9PVwK4Vn51q/Fn9OJD\n"
    "4875dLiTRicYqKH4n5HHXyWFAtHOTptEJwZfvDOGxfrzzFo1dKYEF36ddN14RMs9\n"
    "ckjXJizbqVMKA39ttPW+rWDpBWNytl5W\n"
    "-----END PUBLIC KEY-----\n",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const char* key = kKeys[data[0] % (sizeof kKeys / sizeof kKeys[0])];
    mirun::VerifyCompactJws(key,
                            std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
