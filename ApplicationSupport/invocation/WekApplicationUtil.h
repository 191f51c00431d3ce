#pragma once

// The application utility unit: process control, system queries, invocation by name, the
// dataset text form, network probes, downloads and the small helpers of the unit.
#include "ApplicationSupport/dataset/WekApplicationUtilDataSet.h"
#include "ApplicationSupport/http/Download.h"
#include "ApplicationSupport/http/NetworkProbes.h"
#include "ApplicationSupport/invocation/InvocationByName.h"
#include "ApplicationSupport/invocation/WekApplicationUtilClass.h"
#include "ApplicationSupport/log/TimestampedLog.h"
#include "ApplicationSupport/system/FileMask.h"
#include "ApplicationSupport/system/ProcessControl.h"
#include "ApplicationSupport/text/ColonFields.h"
