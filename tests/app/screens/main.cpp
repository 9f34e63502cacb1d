#include "tests/app/screens/peer_process.h"
#include "tests/app/shell/journey_peer.h"
#include "tests/app/ui/widget_test_support.h"

#include <cstring>

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], veltrana::test::kPeerPostFileArgument) == 0)
        return veltrana::test::runFilePostingPeer(argc, argv);
    // Started again by a journey test as its second user.
    if (const std::optional<int> peer = veltrana::test::runJourneyPeerIfAsked(argc, argv))
        return *peer;
    return veltrana::test::runWidgetTests(argc, argv);
}
