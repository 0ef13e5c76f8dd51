#pragma once
// The platform's open-URL launcher, so start-up names one function.
#if defined(_WIN32)
#include "main/windows/url_launcher.h"
namespace cn::host {
using win::launch_url;
}
#else
#include "main/linux/url_launcher.h"
namespace cn::host {
using gtk::launch_url;
}
#endif
