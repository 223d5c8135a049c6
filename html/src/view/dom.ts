// Small helpers for building DOM. Text always goes in through textContent:
// subtitle text is outside input and never becomes markup.

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const element = document.getElementById(id);
  if (!element) throw new Error(`#${id} is missing from the page`);
  return element as T;
}

export function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  options: { className?: string; text?: string; title?: string } = {},
  children: Node[] = [],
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (options.className) node.className = options.className;
  if (options.text !== undefined) node.textContent = options.text;
  if (options.title !== undefined) node.title = options.title;
  for (const child of children) node.append(child);
  return node;
}

/**
 * Sets an element's text, leaving the element alone when it already shows
 * that text: rewriting it would have the engine lay out and repaint it
 * again, on every keystroke for the views that follow the text being typed.
 */
export function showText(node: HTMLElement, text: string): void {
  if (node.textContent !== text) node.textContent = text;
}

/**
 * Replaces an element's children with those `make` builds, unless `key`
 * (what they are made from) is the one they were last made from.
 */
export function showChildren(node: HTMLElement, key: string, make: () => Node[]): void {
  if (childrenMadeFrom.get(node) === key) return;
  childrenMadeFrom.set(node, key);
  node.replaceChildren(...make());
}

const childrenMadeFrom = new WeakMap<HTMLElement, string>();

/** Whether the focus is in a field that takes typed text. */
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return !["button", "checkbox", "radio", "range"].includes(target.type);
  return target.isContentEditable;
}

/**
 * Runs `task` as a task of its own, after those queued already: a message
 * rather than a timer, which the engine holds back while a page is busy.
 */
export function postTask(task: () => void): void {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    task();
  };
  channel.port2.postMessage(null);
}
