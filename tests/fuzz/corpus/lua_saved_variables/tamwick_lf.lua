
Tamwick_Character = {
	["Region"] = "CN",
	["Realm"] = "奥罗",
	["Name"] = "影舞",
	["Gender"] = 3,
	["Faction"] = 1,
	["Class"] = "MAGE",
	["Race"] = "Human",
	["Guild"] = "Guild \"Q\"",
	["Level"] = 60,
	["VCode"] = "0f3a9c",
}
