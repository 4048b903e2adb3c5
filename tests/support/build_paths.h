// Where this checkout's sources, test data and built programs are. They are defined in one
// source generated into the build tree, so that no other object holds text of the checkout's
// location and a compiler cache shares every other object between checkouts.
#pragma once

#include <string>

namespace larkspire::support {

std::string source_dir();          // the checkout
std::string test_data_dir();       // tests/data of the checkout
std::string build_dir();           // the build tree
std::string agent_binary();        // larkspire-agent
std::string dev_backend_binary();  // larkspire-dev-backend
std::string cmake_command();
std::string cpack_command();

}  // namespace larkspire::support
