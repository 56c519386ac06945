// The platform library's own OpenSSL, set up once when the library loads, before any use.
//
// Without OPENSSL_INIT_NO_ATEXIT, OpenSSL registers a handler that frees its locks and tables when
// the process exits, while pool threads may still be signing or hashing; they would then run into
// freed state. Left alone, the library simply goes away with the process. The copy is private to
// us, so it reads no openssl.cnf and no OPENSSL_CONF of the host either.

#include <openssl/crypto.h>

namespace foundation {
namespace {

// Priority 101 runs this before every other initialiser of the platform library.
[[gnu::constructor(101)]] void InitializeCryptoLibrary() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

}  // namespace
}  // namespace foundation
