// A process that loads the program's Qt libraries, says when its main()
// began (CLOCK_MONOTONIC, in ns) and ends; built three times: also linked
// with libcrypto (START_FLOOR_CRYPTO), and with libssl, libcrypto and
// libxxhash as the transfers' data path links them (START_FLOOR_TRANSFER),
// so that bench/link.py can tell what loading them adds to the time before a
// start reaches main().

#include <QNetworkInterface>
#include <QWidget>

#if defined(START_FLOOR_CRYPTO) || defined(START_FLOOR_TRANSFER)
#include <openssl/evp.h>
#endif
#ifdef START_FLOOR_TRANSFER
#include <openssl/ssl.h>
#include <xxhash.h>
#endif

#include <cstdio>
#include <ctime>

// Uses each library, so that none is left out of the link.
const void *volatile g_used[] = {
    &QWidget::staticMetaObject,
    reinterpret_cast<const void *>(&QNetworkInterface::allAddresses),
#if defined(START_FLOOR_CRYPTO) || defined(START_FLOOR_TRANSFER)
    reinterpret_cast<const void *>(&EVP_sha256),
#endif
#ifdef START_FLOOR_TRANSFER
    reinterpret_cast<const void *>(&SSL_new),
    reinterpret_cast<const void *>(&XXH3_128bits),
#endif
};

int main()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("main_ns=%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    return g_used[0] ? 0 : 1;
}
