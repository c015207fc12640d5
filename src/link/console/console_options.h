#ifndef VANTREL_LINK_CONSOLE_CONSOLE_OPTIONS_H
#define VANTREL_LINK_CONSOLE_CONSOLE_OPTIONS_H

namespace vantrel {

// What the run shows besides its failures.
struct console_options {
  // No banner, announcement, marks or summary; failures still print their message.
  bool quiet = false;
  // A status line on a terminal and a summary, instead of the "+" marks.
  bool progress = false;
};

}  // namespace vantrel

#endif
