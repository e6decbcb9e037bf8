// Native message and file dialogs. Callable from any thread: the work is
// handed to the GTK thread and the caller waits for the answer.
#pragma once

#include <gtk/gtk.h>

#include "desk/seams.hpp"

namespace vez::desk::app {

class GtkDialogs final : public Dialogs {
 public:
  // parent may be null until the window exists; it must outlive the dialogs.
  void setParent(GtkWindow* parent) { parent_ = parent; }

  std::string errorBox(const std::string& title, const std::string& message) override;
  std::string infoBox(const std::string& title, const std::string& message) override;
  base::Result<std::string> openFile(const FileDialogRequest& request) override;
  base::Result<std::string> saveFile(const FileDialogRequest& request) override;

 private:
  std::string messageBox(GtkMessageType type, const std::string& title, const std::string& message);
  base::Result<std::string> fileDialog(GtkFileChooserAction action, const FileDialogRequest& request);

  GtkWindow* parent_ = nullptr;
};

}  // namespace vez::desk::app
