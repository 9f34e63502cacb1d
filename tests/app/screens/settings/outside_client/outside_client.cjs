// An outside assistant tool connecting to Veltrana as such tools do: the MCP client library's
// Streamable HTTP transport with an OAuth provider doing the authorisation-code flow with
// PKCE, receiving the browser back on a loopback address of its own.
//
//   node outside_client.cjs <MCP endpoint URL> <client id>
//
// Lines for the test on standard output ("peer> <text>"):
//   authorize <URL>        where the tool sends the user's browser
//   callback <port>        the loopback port the browser is to come back to
//   projects <JSON>        the names of the projects it listed, over every workspace it
//                          reaches, sorted
//   refused mcp=<status> token=<status> <"unauthorized" or the error's name>
//                          a listing failed: the endpoint's last answer, the token endpoint's
//                          last answer (0 when it was not asked)
//   created <JSON>         the titles of the tasks of the first project it reaches, sorted,
//                          after it created one there
//   parallel refreshes=<n> <JSON>
//                          two tool calls made at once with an access token that no longer
//                          works (as one does after its hour): how often the token endpoint
//                          was asked meanwhile, and each call's outcome ("ok" or the error)
//   failed <what> mcp=<status> token=<status> <the error>
//                          creating a task or the parallel calls failed
// Lines on standard input: "list" lists the projects again; "create <title>" creates a task
// with that title in the first project; "parallel" lets the access token lapse and makes two
// tool calls at once. It ends when its standard input closes.

'use strict';

const crypto = require('node:crypto');
const http = require('node:http');
const readline = require('node:readline');

const { UnauthorizedError } = require('@modelcontextprotocol/sdk/client/auth.js');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const [mcpUrl, clientId] = process.argv.slice(2);

function say(line) {
    process.stdout.write(`peer> ${line}\n`);
}

// The last status each endpoint answered, and how often the token endpoint was asked.
const lastStatus = { mcp: 0, token: 0 };
let tokenRequests = 0;
async function recordingFetch(url, init) {
    const path = new URL(url).pathname;
    if (path === '/oauth/token')
        ++tokenRequests;
    const response = await fetch(url, init);
    if (path === '/mcp')
        lastStatus.mcp = response.status;
    else if (path === '/oauth/token')
        lastStatus.token = response.status;
    return response;
}

// What the tool keeps of its connection, in memory.
class ToolAuthorization {
    constructor(redirectUrl, state) {
        this._redirectUrl = redirectUrl;
        this._client = { client_id: clientId };
        this._state = state;
    }
    get redirectUrl() {
        return this._redirectUrl;
    }
    get clientMetadata() {
        return {
            client_name: 'Desk Assistant',
            redirect_uris: [this._redirectUrl],
            grant_types: ['authorization_code', 'refresh_token'],
            response_types: ['code'],
            token_endpoint_auth_method: 'none',
        };
    }
    state() {
        return this._state;
    }
    clientInformation() {
        return this._client;
    }
    saveClientInformation(information) {
        this._client = information;
    }
    tokens() {
        return this._tokens;
    }
    saveTokens(tokens) {
        this._tokens = tokens;
    }
    redirectToAuthorization(url) {
        say(`authorize ${url.href}`);
    }
    saveCodeVerifier(verifier) {
        this._verifier = verifier;
    }
    codeVerifier() {
        return this._verifier;
    }
    // What an access token past its hour looks like to the endpoint: one it does not know.
    lapseAccessToken() {
        this._tokens = { ...this._tokens, access_token: crypto.randomBytes(32).toString('base64url') };
    }
    invalidateCredentials(scope) {
        // The client was registered by the operator: only what the flow made is dropped.
        if (scope === 'all' || scope === 'tokens')
            this._tokens = undefined;
        if (scope === 'all' || scope === 'verifier')
            this._verifier = undefined;
    }
}

// The loopback address the browser comes back to, answering the first return's code.
function callbackServer(expectedState) {
    let settle;
    const code = new Promise((resolve, reject) => (settle = { resolve, reject }));
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://127.0.0.1');
        if (url.pathname !== '/callback') {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
        response.end('You can close this window.');
        if (url.searchParams.get('state') !== expectedState)
            settle.reject(new Error('the return carried another state'));
        else if (url.searchParams.get('error'))
            settle.reject(new Error(`the user declined: ${url.searchParams.get('error')}`));
        else
            settle.resolve(url.searchParams.get('code'));
    });
    return { server, code };
}

async function connected(authorization) {
    const transport = new StreamableHTTPClientTransport(new URL(mcpUrl), {
        authProvider: authorization,
        fetch: recordingFetch,
    });
    const client = new Client({ name: 'desk-assistant', version: '1.0.0' });
    await client.connect(transport);
    return client;
}

async function projectNames(client) {
    const names = [];
    const workspaces = await client.callTool({ name: 'list_workspaces', arguments: {} });
    if (workspaces.isError)
        throw new Error('list_workspaces failed');
    for (const workspace of workspaces.structuredContent.workspaces) {
        const projects = await client.callTool({ name: 'list_projects', arguments: { workspaceId: workspace.id } });
        if (projects.isError)
            throw new Error('list_projects failed');
        for (const project of projects.structuredContent.projects)
            names.push(project.name);
    }
    return names.sort();
}

function failed(what, error) {
    say(`failed ${what} mcp=${lastStatus.mcp} token=${lastStatus.token} ${error instanceof UnauthorizedError ? 'unauthorized' : error.message}`);
}

// The first project the tool reaches: {workspaceId, projectId}.
async function firstProject(client) {
    const workspaces = await client.callTool({ name: 'list_workspaces', arguments: {} });
    if (workspaces.isError)
        throw new Error('list_workspaces failed');
    for (const workspace of workspaces.structuredContent.workspaces) {
        const projects = await client.callTool({ name: 'list_projects', arguments: { workspaceId: workspace.id } });
        if (!projects.isError && projects.structuredContent.projects.length > 0)
            return { workspaceId: workspace.id, projectId: projects.structuredContent.projects[0].id };
    }
    throw new Error('no project to write to');
}

async function create(client, title) {
    try {
        const where = await firstProject(client);
        const created = await client.callTool({ name: 'create_task', arguments: { ...where, title } });
        if (created.isError)
            throw new Error(`create_task: ${JSON.stringify(created.content)}`);
        const tasks = await client.callTool({ name: 'list_tasks', arguments: where });
        if (tasks.isError)
            throw new Error('list_tasks failed');
        say(`created ${JSON.stringify(tasks.structuredContent.tasks.map((task) => task.title).sort())}`);
    } catch (error) {
        failed('create', error);
    }
}

// Two calls at once after the access token lapsed: each is refused (401), refreshes, and
// tries again.
async function parallel(client, authorization) {
    try {
        const where = await firstProject(client);
        authorization.lapseAccessToken();
        const before = tokenRequests;
        const outcomes = await Promise.all(
            [
                client.callTool({ name: 'list_projects', arguments: { workspaceId: where.workspaceId } }),
                client.callTool({ name: 'list_tasks', arguments: where }),
            ].map((call) =>
                call.then(
                    (result) => (result.isError ? 'tool error' : 'ok'),
                    (error) => (error instanceof UnauthorizedError ? 'unauthorized' : error.message),
                ),
            ),
        );
        say(`parallel refreshes=${tokenRequests - before} ${JSON.stringify(outcomes)}`);
    } catch (error) {
        failed('parallel', error);
    }
}

async function list(client) {
    try {
        say(`projects ${JSON.stringify(await projectNames(client))}`);
    } catch (error) {
        say(`refused mcp=${lastStatus.mcp} token=${lastStatus.token} ${error instanceof UnauthorizedError ? 'unauthorized' : error.name}`);
    }
}

async function main() {
    const state = crypto.randomBytes(16).toString('base64url');
    const { server, code } = callbackServer(state);
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const port = server.address().port;
    const authorization = new ToolAuthorization(`http://127.0.0.1:${port}/callback`, state);
    say(`callback ${port}`);

    // The first connection is refused (401): the library discovers the authorisation server,
    // sends the user to it and stops; the code comes back through the browser.
    let client;
    try {
        client = await connected(authorization);
    } catch (error) {
        if (!(error instanceof UnauthorizedError))
            throw error;
        const transport = new StreamableHTTPClientTransport(new URL(mcpUrl), {
            authProvider: authorization,
            fetch: recordingFetch,
        });
        await transport.finishAuth(await code);
        client = await connected(authorization);
    }
    server.close();
    await list(client);

    const input = readline.createInterface({ input: process.stdin });
    for await (const line of input) {
        const command = line.trim();
        if (command === 'list')
            await list(client);
        else if (command.startsWith('create '))
            await create(client, command.slice('create '.length));
        else if (command === 'parallel')
            await parallel(client, authorization);
    }
    await client.close();
}

main().then(
    () => process.exit(0),
    (error) => {
        process.stderr.write(`outside client failed: ${error.stack || error}\n`);
        process.exit(1);
    },
);
