#ifndef VANTREL_LINK_TRANSFER_OPTIONS_H
#define VANTREL_LINK_TRANSFER_OPTIONS_H

namespace vantrel {

// What a fetch or a send does with the file on its way between the line and the local side.
struct transfer_options {
  // The file is DOS text: CR LF on the Portfolio, LF on the host, converted on the way.
  bool text = false;
};

}  // namespace vantrel

#endif
