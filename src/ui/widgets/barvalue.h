// A progress bar's range and value set without painting it at once.
//
// QProgressBar repaints itself synchronously when the value it shows
// changes, and when a new range resets it; a synchronous paint of one widget
// flushes every paint pending in its window (the run log's text layout
// included), so a figure set from a timer would hold the window's thread for
// as long as all of them take. These set the figure with the bar's updates
// held for the moment of the call (a repaint then does nothing) and leave
// the bar to the window's next ordinary paint.
#pragma once

class QProgressBar;

// Sets the bar's range (the maximum at least the minimum, as setRange does);
// a value outside it is reset, as setRange does. Nothing when it is already so.
void SetBarRange(QProgressBar *bar, int minimum, int maximum);

// Sets the bar's value, which must lie in its range (setValue ignores any
// other). Nothing when it shows that value already.
void SetBarValue(QProgressBar *bar, int value);
