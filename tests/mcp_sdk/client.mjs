// Drives the agent server with the official MCP client: reads a plan (JSON) from standard input,
// connects over stdio or the streamable HTTP transport, runs the plan's steps in order and prints
// one JSON object: the server's name and version and each step's result or error.
//
// Plan: {"transport": "stdio", "command": "...", "args": [...], "env": {...}, "steps": [...]}
//    or {"transport": "http", "url": "https://...", "headers": {...}, "steps": [...]}
// Steps: {"op": "listTools", "params": {...}}, {"op": "listPrompts"}, {"op": "call", "name": "...",
// "arguments": {...}}; a failed connect is reported as {"connect_error": {...}}.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

function describeError(error) {
  return { code: error?.code ?? null, message: String(error?.message ?? error) };
}

async function readPlan() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return JSON.parse(Buffer.concat(chunks).toString("utf8"));
}

function transportFor(plan) {
  if (plan.transport === "stdio") {
    return new StdioClientTransport({
      command: plan.command,
      args: plan.args ?? [],
      env: plan.env ?? {},
      stderr: "inherit",
    });
  }
  return new StreamableHTTPClientTransport(new URL(plan.url), {
    requestInit: { headers: plan.headers ?? {} },
  });
}

async function runStep(client, step) {
  switch (step.op) {
    case "listTools":
      return (await client.listTools(step.params)).tools.map((tool) => tool.name).sort();
    case "listPrompts":
      return (await client.listPrompts()).prompts.map((prompt) => prompt.name).sort();
    case "call": {
      const result = await client.callTool({ name: step.name, arguments: step.arguments ?? {} });
      const text = (result.content ?? [])
        .filter((part) => part.type === "text")
        .map((part) => part.text)
        .join("\n");
      return { isError: result.isError === true, text };
    }
    default:
      throw new Error(`unknown step ${step.op}`);
  }
}

const plan = await readPlan();
const client = new Client({ name: "quillbox-sdk-test", version: "1.0.0" });
const report = { steps: [] };
try {
  await client.connect(transportFor(plan));
  report.server = client.getServerVersion();
} catch (error) {
  report.connect_error = describeError(error);
  process.stdout.write(JSON.stringify(report));
  process.exit(0);
}
for (const step of plan.steps ?? []) {
  try {
    report.steps.push({ result: await runStep(client, step) });
  } catch (error) {
    report.steps.push({ error: describeError(error) });
  }
}
await client.close();
process.stdout.write(JSON.stringify(report));
