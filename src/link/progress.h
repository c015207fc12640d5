#ifndef VANTREL_LINK_PROGRESS_H
#define VANTREL_LINK_PROGRESS_H

namespace vantrel {

// One "+" on standard error per block.
void progress_mark();

// Ends the progress line with a newline and flushes standard error.
void progress_end();

// True between the first mark of a line and its end. Safe to call from a signal handler.
bool progress_line_open();

}  // namespace vantrel

#endif
