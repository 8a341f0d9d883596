import fs from 'node:fs';

// The shared test host's data folder goes with the run.
export default function teardown(): void {
  const dir = process.env.QM_E2E_DATA_DIR;
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
}
