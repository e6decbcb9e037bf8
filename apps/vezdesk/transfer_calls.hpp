// The page's file-transfer calls (SendFile, ReceiveFile, CancelSend,
// CancelReceive, TestConnection), added to the other bound calls. They use
// App for dialogs and the own virtual address, and run the transfer on its
// loop; ReceiveFile answers when the download has ended.
#pragma once

#include "apps/vezdesk/transfer_runtime.hpp"
#include "desk/bound_calls.hpp"

namespace vez::desk::app {

// runtime must outlive the table.
BoundTable withTransferCalls(const BoundTable& base, TransferRuntime& runtime);

}  // namespace vez::desk::app
