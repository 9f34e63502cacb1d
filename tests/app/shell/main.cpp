#include "tests/app/shell/journey_peer.h"
#include "tests/app/ui/widget_test_support.h"

int main(int argc, char **argv)
{
    // Started again by a journey test as its second user.
    if (const std::optional<int> peer = veltrana::test::runJourneyPeerIfAsked(argc, argv))
        return *peer;
    return veltrana::test::runWidgetTests(argc, argv);
}
