// Follow mode: while the video plays, the detail view goes with the
// playhead ("page": a page at a time; "center": the playhead kept in the
// middle), except after the user has moved the view, until the playhead
// comes back into it.

import { type FollowMode, type Viewport, follow, viewEnd } from "../../model/timeline";

export class Follower {
  private mode: FollowMode = "page";
  /** The user moved the view while playing: leave it until the playhead comes back into it. */
  private paused = false;

  get followMode(): FollowMode {
    return this.mode;
  }

  setMode(mode: FollowMode): void {
    this.mode = mode;
    this.paused = false;
  }

  /** The user moved the view; while playing, following waits. */
  movedByUser(playing: boolean): void {
    if (playing) this.paused = true;
  }

  /** The view for this frame: followed while playing (not while dragging), as it is otherwise. */
  frame(view: Viewport, playhead: number, playing: boolean, dragging: boolean, duration: number): Viewport {
    if (playing && !dragging) {
      if (this.paused && playhead >= view.start && playhead < viewEnd(view)) this.paused = false;
      if (!this.paused) return follow(view, playhead, this.mode, duration);
    } else if (!playing) {
      this.paused = false;
    }
    return view;
  }
}
