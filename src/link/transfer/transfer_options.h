#ifndef VANTREL_LINK_TRANSFER_TRANSFER_OPTIONS_H
#define VANTREL_LINK_TRANSFER_TRANSFER_OPTIONS_H

namespace vantrel {

// What a fetch or a send does with the file on its way between the line and the local side.
struct transfer_options {
  // The file is DOS text: CR LF on the Portfolio, LF on the host, converted on the way.
  bool text = false;
  // A fetch keeps an existing file: it stores only under a name that is free.
  bool no_clobber = false;
};

}  // namespace vantrel

#endif
