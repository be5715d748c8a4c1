#pragma once

#include <string_view>

namespace tarnwick::fuzz {

// A public key of minisign's making (its secret key was thrown away) and two signatures it
// made with it over kSignedFile, pre-hashed and legacy: the seeds of the signature parsers,
// and the key the harness verifies with, so that a seed goes all the way through.
inline constexpr std::string_view kSignedFile = ":00000001FF\n";

inline constexpr std::string_view kSamplePublicKey =
    "untrusted comment: minisign public key 2E8902E1AE33CAAA\n"
    "RWSqyjOu4QKJLhkpUi+yT44KqxpU7ibpxOvaTdyVBE0sQyRLJhhhrXe0\n";

inline constexpr std::string_view kSamplePrehashedSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUSqyjOu4QKJLk3YtqsmXRZaeE1/rnBNUKQaHQNxjn7dncY3hHaHh0xcRJbR4UzvIClWz3sfagK9Aek75gSD6ZLFxyeMNs"
    "rQng4=\n"
    "trusted comment: release 261201A\n"
    "N1FaQb4/2NeHQctRCCo7VpnoQ1xW0MWH52qQvRWWD9PNkst+aD2GZGF81HMxZbpElIBjkqmAgMcKz+eGwxCLBA==\n";

inline constexpr std::string_view kSampleLegacySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RWSqyjOu4QKJLu7/xUoMQWYTtowR/fkGkzpw6QhETY8AHGY/JANeZFKuwrlHucRBPc9lDt4UtsbRhT94G0rX5a1zo/gZF3"
    "Vx2g0=\n"
    "trusted comment: legacy\n"
    "0a+1HghbB1oeECbckmWMDDxMqBYEqbjYUTnY4hSpgj9vEh4oDOfjupue5hsCka8/efgBaOC1Yyx6oIMfkmrcBQ==\n";

} // namespace tarnwick::fuzz
