/*
 * Keeps only the verdict of the disk-space report and discards its text.
 */
#include "textui/DlgDiskSpace.h"

#include <sstream>

bool DlgDiskSpace::isEnoughSpace() const
{
    std::ostringstream scratch;
    return diskSpaceReport(needs, scratch);
}
