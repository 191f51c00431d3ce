#pragma once

// The application utility unit: process control, system queries and invocation by name.
#include "ApplicationSupport/InvocationByName.h"
#include "ApplicationSupport/ProcessControl.h"
