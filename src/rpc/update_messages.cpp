/*
 * Copies the publication fields one by one between the two types, turning byte buffers into the
 * strings that the generated class holds and back. Both functions must list the same fields: one
 * added on a single side is silently lost.
 */
#include "rpc/update_messages.hpp"

namespace vez::rpc {

// Nothing is validated here; a field the sender left out arrives as its default value.
updatetools::ProgramInfo fromMessage(const ::updatetools::ProgramInfo& message) {
  updatetools::ProgramInfo info;
  info.ProgramID = message.programid();
  info.Version = message.version();
  info.ProgramHash = message.programhash();
  info.DownloadURL = message.downloadurl();
  info.SignData = base::toBytes(message.signdata());
  info.ProgramData = base::toBytes(message.programdata());
  info.PublishNote = base::toBytes(message.publishnote());
  return info;
}

::updatetools::ProgramInfo toMessage(const updatetools::ProgramInfo& info) {
  ::updatetools::ProgramInfo message;
  message.set_programid(info.ProgramID);
  message.set_version(info.Version);
  message.set_programhash(info.ProgramHash);
  message.set_downloadurl(info.DownloadURL);
  message.set_signdata(base::toString(info.SignData));
  message.set_programdata(base::toString(info.ProgramData));
  message.set_publishnote(base::toString(info.PublishNote));
  return message;
}

}  // namespace vez::rpc
