#pragma once

namespace quorin::test {

// Readies the process environment for a real media player on loopback media; call it first in
// main, before the application. GStreamer's HTTP source honours the proxy variables and would send
// the loopback requests elsewhere, and its own debug output would print the loopback URLs with the
// session ids and stream tokens they carry.
void prepareRealPlayerEnvironment();

} // namespace quorin::test
