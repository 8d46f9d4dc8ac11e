// The camera, microphone and screen, with messages a person can act on when
// a device is missing, refused or failing. Nothing here throws at the page.
const VIDEO = { width: { ideal: 640 }, height: { ideal: 360 }, frameRate: { ideal: 24 } };

const devicesAvailable = () => !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia);

export function deviceProblem(kind, error) {
  const what = kind === "video" ? "camera" : "microphone";
  switch (error && error.name) {
    case "NotFoundError":
    case "OverconstrainedError":
      return `No ${what} was found.`;
    case "NotAllowedError":
    case "SecurityError":
      return `Access to the ${what} was refused.`;
    case "NotReadableError":
    case "AbortError":
      return `The ${what} failed to start (another program may be using it).`;
    default:
      return `The ${what} could not be started.`;
  }
}

function constraint(kind, deviceId) {
  const base = kind === "video" ? { ...VIDEO } : { echoCancellation: true, noiseSuppression: true };
  if (deviceId) base.deviceId = { exact: deviceId };
  return base;
}

// One device of one kind: { track } or { problem }.
export async function openDevice(kind, deviceId) {
  if (!devicesAvailable()) return { problem: "This browser gives the page no camera or microphone." };
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ [kind]: constraint(kind, deviceId) });
    return { track: stream.getTracks()[0] };
  } catch (e) {
    return { problem: deviceProblem(kind, e) };
  }
}

// Both devices at once (one permission prompt), then one by one if that fails.
export async function openDevices() {
  if (!devicesAvailable()) {
    return { audio: null, video: null, problems: ["This browser gives the page no camera or microphone."] };
  }
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: constraint("audio"), video: constraint("video") });
    return { audio: stream.getAudioTracks()[0] || null, video: stream.getVideoTracks()[0] || null, problems: [] };
  } catch {
    const audio = await openDevice("audio");
    const video = await openDevice("video");
    return { audio: audio.track || null, video: video.track || null,
             problems: [audio.problem, video.problem].filter(Boolean) };
  }
}

export async function listDevices() {
  if (!navigator.mediaDevices || !navigator.mediaDevices.enumerateDevices) return { audio: [], video: [] };
  const all = await navigator.mediaDevices.enumerateDevices().catch(() => []);
  const pick = (kind) => all.filter((d) => d.kind === kind && d.deviceId)
    .map((d, i) => ({ id: d.deviceId, label: d.label || `${kind === "videoinput" ? "Camera" : "Microphone"} ${i + 1}` }));
  return { audio: pick("audioinput"), video: pick("videoinput") };
}

// { track } or { problem }; a cancelled choice is neither.
export async function openScreen() {
  if (!navigator.mediaDevices || !navigator.mediaDevices.getDisplayMedia) {
    return { problem: "This browser cannot share the screen." };
  }
  try {
    const stream = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: { ideal: 15 } }, audio: false });
    return { track: stream.getVideoTracks()[0] };
  } catch (e) {
    return e && e.name === "NotAllowedError" ? {} : { problem: "The screen could not be shared." };
  }
}
