import { useEffect, useState } from "react";
import { invoke, isHostAvailable } from "./bridge";

interface AppMode {
  mode: string;
  data_path: string;
}

export function App() {
  const [mode, setMode] = useState<AppMode | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState<string>("");

  useEffect(() => {
    if (!isHostAvailable()) {
      setError("Kein Host verfügbar");
      return;
    }
    invoke<AppMode>("get_app_mode").then(setMode, (e) => setError(String(e)));
  }, []);

  useEffect(() => {
    import("./version").then((m) => setVersion(m.version));
  }, []);

  return (
    <main className="shell">
      <h1>BRISEL</h1>
      <p className="subtitle">Der sichere lokale Tresor für IT-Dienstleister</p>
      {version && <p id="app-version">Version {version}</p>}
      {mode && (
        <p id="app-mode" data-mode={mode.mode}>
          Modus: {mode.mode === "portable" ? "portabel" : "installiert"} · {mode.data_path}
        </p>
      )}
      {error && (
        <p id="app-error" role="alert">
          {error}
        </p>
      )}
    </main>
  );
}
