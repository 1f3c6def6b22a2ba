#pragma once
// The TCP sockets of this process that serve an LSL outlet's inlets, found by the outlet's ports.
// The library hands the samples of an outlet to the threads serving its inlets and frees the
// outlet's sample pool when the outlet is destroyed, whether those threads still hold samples or
// not: an outlet is destroyed only after its serving threads ended, which they do once their
// connection fails. These find the ports an outlet listens on and shut the connections on them.

#include <functional>
#include <set>

namespace quantorium::lsl {

// The TCP ports this process listens on.
std::set<int> listeningTcpPorts();
// The ports that began listening while `create` ran (the outlet's data ports).
std::set<int> portsOpenedBy(const std::function<void()>& create);
// Shuts (both ways) every connected TCP socket of this process whose own port is one of `ports`;
// how many it shut. A listening socket is left open.
int shutDownConnections(const std::set<int>& ports);

}  // namespace quantorium::lsl
