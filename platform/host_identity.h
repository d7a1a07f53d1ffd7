#pragma once

#include <string>

// Who ran an update, for its record: the computer's name and the user's login
// name (UTF-8); empty when the system does not tell.
std::string HostName();
std::string UserName();
