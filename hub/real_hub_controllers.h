#pragma once

// The controllers the program gives the hub. The environment check and face-detection
// controllers join here through an adapter of their own once they exist; until then their
// slots stay empty and the hub runs without them.

#include "hub/hub_controllers.h"

HubControllers MakeRealHubControllers();
