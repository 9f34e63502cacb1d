#pragma once

// The screens' journeys run the other user in a second process: the test program started
// again with a peer argument does that user's part and exits (0 when it succeeded).

namespace veltrana::test {

// Ben posts a picture to his direct conversation with Ann
// (media_viewer_journey_test.cpp): kPeerPostFileArgument, the backend URL, Ann's uid, the
// picture's path.
inline constexpr const char *kPeerPostFileArgument = "--peer-post-file";
int runFilePostingPeer(int argc, char **argv);

} // namespace veltrana::test
