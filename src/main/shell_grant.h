#pragma once
// The one grant of the shipped build: window "main", its own origin only.
#include "policy/window_grant.h"

namespace cn::host {

const policy::Grant& main_window_grant();

}  // namespace cn::host
