// What the page benchmark reads of the waveform (through the seam's
// metrics()): kept here, apart from the drawing, which only reports to it.

import type { SignalChunks } from "../../model/signal";

export interface WaveformMetrics {
  /** From the video information's reply to the detail view drawn with its sound (or its absence), ms. */
  readyAfterReply: number;
  /** From the reply to the first sound drawn in the detail view, ms. */
  signalFirstBytes: number;
  /** From the reply to the whole sound decoded and drawn (overview included), ms. */
  signalComplete: number;
  /** The same moment from the page's start (performance.now()), ms; 0 until then. */
  wholeSoundAt: number;
  /** Bytes of the sound's pieces the page holds now. */
  signalBytes: number;
  /** Mean and worst repaint of the detail view over the last frames, ms. */
  repaintMean: number;
  repaintMax: number;
  /** Moves of the last drag: from the pointer event to the model and views updated, mean and worst, ms. */
  dragStepMean: number;
  dragStepMax: number;
}

/** Repaints remembered for the mean and the worst. */
const repaintsKept = 120;

export class WaveformMeter {
  readonly metrics: WaveformMetrics = { readyAfterReply: 0, signalFirstBytes: 0, signalComplete: 0, wholeSoundAt: 0, signalBytes: 0, repaintMean: 0, repaintMax: 0, dragStepMean: 0, dragStepMax: 0 };
  private readonly repaints: number[] = [];
  private readonly dragSteps: number[] = [];
  private replyAt = 0;

  /** A video's reply came at `replyAt` (performance.now()): its timings start again. */
  videoLoaded(replyAt: number): void {
    this.replyAt = replyAt;
    this.metrics.readyAfterReply = 0;
    this.metrics.signalFirstBytes = 0;
    this.metrics.signalComplete = 0;
    this.metrics.wholeSoundAt = 0;
  }

  repainted(ms: number): void {
    this.repaints.push(ms);
    if (this.repaints.length > repaintsKept) this.repaints.shift();
    this.metrics.repaintMean = this.repaints.reduce((a, b) => a + b, 0) / this.repaints.length;
    this.metrics.repaintMax = Math.max(...this.repaints);
  }

  /** Forgets the repaint times so far (the benchmark measures one situation at a time). */
  resetRepaints(): void {
    this.repaints.length = 0;
  }

  dragBegan(): void {
    this.dragSteps.length = 0;
  }

  dragStepped(ms: number): void {
    this.dragSteps.push(ms);
    this.metrics.dragStepMean = this.dragSteps.reduce((a, b) => a + b, 0) / this.dragSteps.length;
    this.metrics.dragStepMax = Math.max(...this.dragSteps);
  }

  /**
   * After a drawing: whether the detail view showed its window's sound as
   * far as decoded, the signal, and whether its decode has ended.
   */
  drawn(showsSound: boolean, signal: SignalChunks | undefined, decodeEnded: boolean): void {
    if (this.metrics.readyAfterReply === 0 && showsSound) {
      this.metrics.readyAfterReply = performance.now() - this.replyAt;
    }
    if (signal && signal.decoded > 0 && this.metrics.signalFirstBytes === 0 && signal.lastComplete) {
      this.metrics.signalFirstBytes = performance.now() - this.replyAt;
    }
    if (this.metrics.wholeSoundAt === 0 && decodeEnded && signal?.lastComplete) {
      this.metrics.wholeSoundAt = performance.now();
      this.metrics.signalComplete = this.metrics.wholeSoundAt - this.replyAt;
    }
    this.metrics.signalBytes = signal?.bytesKept ?? 0;
  }
}
