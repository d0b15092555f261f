#pragma once
// Loopback ports for services the tests start as processes of their own.
//
// A port found free by binding to port 0 and closing again is handed out from the kernel's
// ephemeral range: before the service binds it, any outgoing connection on the machine (ctest
// runs the test programs side by side) may take it. The ports handed out here lie outside that
// range, and each is claimed with a lock file shared by every test process on the machine, held
// until this process ends, so no two test processes ever get the same one.
namespace eq::test {

// A port on 127.0.0.1 that nothing listens on and no other test process holds. Throws when the
// whole range is taken.
int claimPort();

}  // namespace eq::test
