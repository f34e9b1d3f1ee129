// The OAuth 2.0 authorization server the tests sign in against: oidc-provider on 127.0.0.1 with
// its own login and consent pages. One public client, "sekora", that must use PKCE (S256), may
// redirect to any loopback port and gets refresh tokens; one confidential client, "smtp-server",
// with which the test SMTP server asks whether a token is active (introspection).
//
// Prints "READY <port>" once it listens; ends when its standard input closes.
// ACCESS_TOKEN_TTL sets the access tokens' lifetime in seconds (default 3600).
import Provider from 'oidc-provider';

const provider = new Provider('http://127.0.0.1', {
  clients: [
    {
      client_id: 'sekora',
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      redirect_uris: ['http://127.0.0.1/'],
    },
    {
      client_id: 'smtp-server',
      client_secret: 'introspection-secret',
      grant_types: [],
      response_types: [],
      redirect_uris: [],
    },
  ],
  pkce: { required: () => true, methods: ['S256'] },
  scopes: ['openid', 'offline_access', 'email'],
  claims: { email: ['email'] },
  // As Microsoft and Google do, the ID token names the account even where an access token is
  // issued too.
  conformIdTokenClaims: false,
  findAccount: (ctx, id) => ({ accountId: id, claims: () => ({ sub: id, email: id }) }),
  issueRefreshToken: (ctx, client) => client.grantTypeAllowed('refresh_token'),
  rotateRefreshToken: true,
  cookies: { keys: ['sekora-tests-only'] },
  ttl: { AccessToken: Number(process.env.ACCESS_TOKEN_TTL || 3600) },
  features: {
    devInteractions: { enabled: true },
    introspection: { enabled: true },
    revocation: { enabled: true },
  },
});

const server = provider.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  process.stdout.write(`READY ${port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
