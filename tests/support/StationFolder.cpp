/*
 * Points the executable path at the temporary folder's Pravelo while this object lives, restoring
 * the previous path afterwards.
 */
#include "tests/support/StationFolder.h"

#include "ApplicationSupport/files/ExecutablePath.h"

namespace mirun::test {

StationFolder::StationFolder() : previous_(ExecutableFile()) {
    SetExecutableFile(Executable());
}

StationFolder::~StationFolder() {
    SetExecutableFile(previous_);
}

}  // namespace mirun::test
