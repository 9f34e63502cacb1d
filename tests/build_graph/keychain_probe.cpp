// Must not build: the screens layer cannot include the session's keychain wrapper.
#include "lib/keychain/keychain.h"

int screensProbeKeychain()
{
    return 0;
}
