-- A module that exists only on the resource server: the update adds it.
return {
  Headline = "News from the server: this module arrived with the update.",
}
