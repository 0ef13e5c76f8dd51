#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "url_test_data.h"

std::string g_url_test_data = CN_URL_TEST_DATA;

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--data-dir=")) {
            g_url_test_data = std::string(arg.substr(11));
        } else if (!arg.starts_with("-")) {
            g_url_test_data = std::string(arg);
        }
    }
    return RUN_ALL_TESTS();
}
