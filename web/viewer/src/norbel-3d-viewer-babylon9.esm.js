// Entry of the norbel-3d-viewer-babylon9 bundle: a small Z-up glTF viewer on
// Babylon.js 9. Loading this module defines the global
// `Norbel3DViewerBabylon9` = { init, BABYLON }, which the inspector page
// drives; `init` is also exported for pages that import the module directly.
import * as BABYLON from "./babylon.js";
// Registers the .glb/.gltf loader with its 2.0 extensions (extras become
// node metadata, which the pages read back).
import "@babylonjs/loaders/glTF/glTFFileLoader.js";
import "@babylonjs/loaders/glTF/2.0/index.js";
import { init } from "./viewer.js";

const api = Object.freeze({ init, BABYLON, version: "0.1.0" });
globalThis.Norbel3DViewerBabylon9 = api;

export { init, BABYLON };
export default api;
