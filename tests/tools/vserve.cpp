// vserve is vellacort-service for the end-to-end tests whose brokered calls
// must reach a local HTTPS stand-in from a second process: the same program
// on the same arguments, except that its upstream trusts the stand-in's
// throw-away authority and sends one host to the stand-in's loopback port.
// The service program itself trusts only the system's store and resolves
// hosts as the system does; this tool is built with the tests and never
// installed.
//
//   vserve <authority.pem> <host:443:127.0.0.1:port> [the service's arguments...]
#include <cstdio>
#include <vector>

#include "service/broker/CurlUpstream.hpp"
#include "service/broker/Upstream.hpp"
#include "service/program/Program.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: vserve <authority.pem> <host:port:address:port> [command ...]\n", stderr);
    return 2;
  }
  vellacort::service::CurlUpstream upstream{vellacort::service::CurlUpstream::Testing{argv[1], {argv[2]}, nullptr}};
  const vellacort::service::UpstreamScope scope(upstream);
  std::vector<char*> rest{argv[0]};
  rest.insert(rest.end(), argv + 3, argv + argc);
  rest.push_back(nullptr);
  return vellacort::service::Program::main(static_cast<int>(rest.size()) - 1, rest.data());
}
