#pragma once

// The controllers the program gives the hub: the real ones of net/ and proctoring/, each behind
// the hub's interface for it.

#include "hub/hub_controllers.h"

HubControllers MakeRealHubControllers();
