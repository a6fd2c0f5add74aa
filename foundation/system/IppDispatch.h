#pragma once

namespace qxhelper
{

// Start-up hook for the processor-specific dispatch of the signal-processing
// library. No part of this build uses that library, so it only records that
// start-up reached this point; calling it more than once is harmless.
void InitializeIppDispatch();
bool IsIppDispatchInitialized();

} // namespace qxhelper
