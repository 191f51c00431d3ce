#pragma once

// The application utility unit: process control, system queries, invocation by name, the
// dataset text form, network probes, downloads and the small helpers of the unit.
#include "ApplicationSupport/ColonFields.h"
#include "ApplicationSupport/Download.h"
#include "ApplicationSupport/FileMask.h"
#include "ApplicationSupport/InvocationByName.h"
#include "ApplicationSupport/NetworkProbes.h"
#include "ApplicationSupport/ProcessControl.h"
#include "ApplicationSupport/TimestampedLog.h"
#include "ApplicationSupport/WekApplicationUtilClass.h"
#include "ApplicationSupport/WekApplicationUtilDataSet.h"
