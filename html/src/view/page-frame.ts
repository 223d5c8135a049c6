// The page's frame around the views, as the load and the settings show
// themselves in it: the phase of a load (the cover, the cues' notice, the
// empty state), the open video's name, the encoding its cues were read in,
// and the profile chooser.

import type { LoadPhase, LoadScreen } from "../app/load-flow";
import type { CheckProfile } from "../model/check-profiles";
import { BusyCover } from "./busy";
import { byId, element } from "./dom";

export class PageFrame implements LoadScreen {
  private readonly app = byId("app");
  private readonly busy = new BusyCover();
  private readonly profileSelect = byId<HTMLSelectElement>("profile-select");

  /** Calls `choose` with the id of a profile the user picks. */
  constructor(choose: (id: string) => void) {
    this.profileSelect.addEventListener("change", (event) => choose((event.target as HTMLSelectElement).value));
  }

  showPhase(phase: LoadPhase, message: string): void {
    this.app.dataset["phase"] = phase;
    byId("cues-loading").hidden = phase !== "cues";
    if (phase === "loading") this.busy.show(message);
    else this.busy.hide();
    byId("empty-state").hidden = phase !== "empty";
    if (phase === "empty") byId("empty-message").textContent = message;
  }

  settleBusy(): void {
    this.busy.settle();
  }

  showVideo(video: { filename: string; path: string } | null): void {
    const name = byId("file-name");
    name.textContent = video?.filename ?? "";
    if (video) name.title = video.path;
    byId("video-placeholder").hidden = video !== null;
  }

  showOrigin(origin: { text: string; title: string } | null): void {
    const button = byId<HTMLButtonElement>("file-encoding");
    button.hidden = origin === null;
    if (origin === null) return;
    button.textContent = origin.text;
    button.title = origin.title;
  }

  showProfiles(profiles: readonly CheckProfile[], chosenId: string): void {
    this.profileSelect.replaceChildren(
      ...profiles.map((profile) => {
        const option = element("option", { text: profile.name });
        option.value = profile.id;
        return option;
      }),
    );
    this.profileSelect.value = chosenId;
  }
}
