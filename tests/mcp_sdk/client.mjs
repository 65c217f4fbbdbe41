// Drives the agent server with the official MCP client: reads a plan (JSON) from standard input,
// connects over stdio or the streamable HTTP transport, runs the plan's steps in order and prints
// one JSON object: the server's name and version and each step's result or error.
//
// Plan: {"transport": "stdio", "command": "...", "args": [...], "env": {...}, "steps": [...]}
//    or {"transport": "http", "url": "https://...", "headers": {...}, "steps": [...]}
// Steps: {"op": "listTools", "params": {...}}, {"op": "listPrompts"}, {"op": "call", "name": "...",
// "arguments": {...}}; a failed connect is reported as {"connect_error": {...}}.
//
// An HTTP plan with "oauth": {"redirect": "http://127.0.0.1:1/cb", "flow_file": "..."} connects
// without a token and lets the client's OAuth road run: discovery, registration, the
// authorization request. The browser's part is played here: it opens the consent page, writes the
// flow id it names to flow_file (for the person at the terminal) and polls until the server
// redirects with the code; the client exchanges it and connects again with the issued token.
// The report then holds "consent_page" and "token_type".
import { writeFileSync, renameSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { UnauthorizedError } from "@modelcontextprotocol/sdk/client/auth.js";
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

// Keeps what the OAuth road hands the client in memory; the authorization URL is kept for the
// browser.
class MemoryOAuthProvider {
  constructor(redirect) {
    this.redirect = redirect;
    this.authorizationUrl = undefined;
  }
  get redirectUrl() {
    return this.redirect;
  }
  get clientMetadata() {
    return {
      client_name: "quillbox-sdk-test",
      redirect_uris: [this.redirect],
      grant_types: ["authorization_code", "refresh_token"],
      response_types: ["code"],
      token_endpoint_auth_method: "none",
    };
  }
  clientInformation() {
    return this.client;
  }
  saveClientInformation(information) {
    this.client = information;
  }
  tokens() {
    return this.issued;
  }
  saveTokens(tokens) {
    this.issued = tokens;
  }
  redirectToAuthorization(url) {
    this.authorizationUrl = url;
  }
  saveCodeVerifier(verifier) {
    this.verifier = verifier;
  }
  codeVerifier() {
    return this.verifier;
  }
}

// The browser: the consent page, the flow id handed to the terminal, the polls until the
// redirect. Returns the page and the code.
async function playBrowser(url, flowFile) {
  const page = await (await fetch(url)).text();
  const named = /oauth approve --flow ([0-9a-f]{64})/.exec(page);
  if (!named) throw new Error(`no flow id on the consent page: ${page}`);
  writeFileSync(`${flowFile}.part`, named[1]);
  renameSync(`${flowFile}.part`, flowFile);
  const poll = new URL(`/mcp/oauth/authorize/poll?flow_id=${named[1]}`, url);
  for (let i = 0; i < 600; i++) {
    const answer = await fetch(poll, { redirect: "manual", cache: "no-store" });
    if (answer.status === 302) {
      const location = new URL(answer.headers.get("location"));
      const code = location.searchParams.get("code");
      if (!code) throw new Error(`redirected without a code: ${location}`);
      return { page, code };
    }
    if (answer.status !== 202) throw new Error(`poll answered ${answer.status}: ${await answer.text()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("the flow was not approved in time");
}

function transportFor(plan, authProvider) {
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
    authProvider,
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

// Connects, through the OAuth road when the plan asks for it.
async function connect(plan, report) {
  const client = new Client({ name: "quillbox-sdk-test", version: "1.0.0" });
  if (!plan.oauth) {
    await client.connect(transportFor(plan));
    return client;
  }
  const provider = new MemoryOAuthProvider(plan.oauth.redirect);
  const first = transportFor(plan, provider);
  try {
    await client.connect(first);
    throw new Error("connected without authorization");
  } catch (error) {
    if (!(error instanceof UnauthorizedError)) throw error;
  }
  if (!provider.authorizationUrl) throw new Error("the OAuth road did not reach the authorization");
  const { page, code } = await playBrowser(provider.authorizationUrl, plan.oauth.flow_file);
  report.consent_page = page;
  await first.finishAuth(code);
  report.token_type = provider.tokens()?.token_type ?? null;
  const authorized = new Client({ name: "quillbox-sdk-test", version: "1.0.0" });
  await authorized.connect(transportFor(plan, provider));
  return authorized;
}

const plan = await readPlan();
const report = { steps: [] };
let client;
try {
  client = await connect(plan, report);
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
