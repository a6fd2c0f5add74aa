"""Stand-in module (filled in below)."""


class Settings:
    def attach(self, service):
        self.service = service

    def decode(self, cls, ctype, params):
        return None
