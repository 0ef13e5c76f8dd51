#pragma once
#include <string>

// Folder holding urltestdata.json and toascii.json: from --data-dir=, else
// the source tree's data/ folder.
extern std::string g_url_test_data;
